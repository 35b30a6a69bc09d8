// The in-memory disk for tests: the disk on a host (run/dos/host_disk.h) over the in-memory host
// (testing/memory_host.h), so that every path is resolved and our rules on links and entries are
// applied as on the real seam, with the host's tree, knobs and change log at hand, and faults
// injected at the Disk calls wherever a test wants them. It behaves like Linux where the
// services can tell (the contract test holds it to that).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "run/dos/host_disk.h"
#include "testing/memory_host.h"

namespace bultex {

// MemoryHost first: it is built before the disk that stands on it.
class MemoryDisk final : public MemoryHost, public HostDisk {
 public:
  enum class Op {
    stat,
    look,
    real_path,
    list,
    dos_attributes,
    open,
    read,
    write,
    sync,
    close,
    rename,
    unlink,
    open_lock_file,
    stat_handle,
    open_unnamed,
    link_unnamed,
    set_owner,
    sync_directory,
    try_lock,
    directory_times,
    link,
    set_attribute,
    wait_lock,
    become_user
  };

  // Makes the working directory (and its parents).
  explicit MemoryDisk(const std::string& working_directory = "/board");
  ~MemoryDisk() override;

  // The host's builders, beside the Disk calls of the same names.
  using MemoryHost::set_attribute;
  using MemoryHost::set_owner;
  // A new user or working directory is taken up by the disk at once.
  void set_running_user(uint32_t uid);
  void set_working_directory(const std::string& path);

  // Faults. The next count calls of op on a path holding path_part (empty: any path; for read,
  // write, sync and close the path the handle was opened with; for rename either path) fail
  // with err. A failing close still releases the handle, as on Linux.
  void fail_next(Op op, std::string path_part, int err, int count = 1);
  // As fail_next with a count of one, but only after passes such calls have gone through: a
  // step that fails the second time it is made.
  void fail_after(Op op, std::string path_part, int passes, int err);
  // The next call of op on a path holding path_part throws std::bad_alloc, as a host call that
  // runs out of memory on its way does.
  void throw_next(Op op, std::string path_part);

  int stat(const std::string& path, HostStat& out) override;
  int stat_handle(int handle, HostStat& out) override;
  int look(const std::string& path, HostStat& out) override;
  int real_path(const std::string& path, std::string& out) override;
  int list(const std::string& dir, std::string& names, std::vector<EntryKind>& kinds) override;
  int dos_attributes(const std::string& path, std::string& out) override;
  int open(const std::string& path, HostOpen how, int& handle) override;
  int open_unnamed(const std::string& dir, int& handle) override;
  int link_unnamed(int handle, const std::string& path) override;
  long read(int handle, char* buffer, std::size_t size) override;
  long write(int handle, const char* buffer, std::size_t size) override;
  int set_attribute(int handle, const std::string& name, const std::string& value) override;
  int sync(int handle) override;
  int set_owner(int handle, uint32_t owner, uint32_t group) override;
  int close(int handle) override;
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;  // faults as for rename
  int link(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int sync_directory(const std::string& dir) override;
  int open_lock_file(const std::string& path, int& handle, bool& made) override;
  int try_lock(int handle) override;
  // Faults as stat does.
  int names_lock_file(int handle, const std::string& path) override;
  // Faults as unlink does.
  int remove_lock_file(int handle, const std::string& path) override;
  // Faults: become_user.
  int become_user(uint32_t user, uint32_t group) override;
  int directory_times(const std::string& dir, DirTimes& out) override;
  // Faults as dos_attributes does.
  int entry_attributes(const std::string& path, std::string& out) override;
  // Named alike in the host and the disk: the host's answers.
  int working_directory(std::string& out) override { return MemoryHost::working_directory(out); }
  uint32_t user() override { return MemoryHost::user(); }
  uint64_t random_number() override { return MemoryHost::random_number(); }
  uint32_t new_file_permissions() override { return MemoryHost::new_file_permissions(); }

 private:
  struct Fault {
    Op op;
    std::string path_part;
    int err;
    int count;
    int passes = 0;  // matching calls let through before it fails
  };
  static constexpr int kThrows = -1;  // a fault's err that throws instead

  int fault(Op op, const std::string& path, const std::string& other = {});
  // A fault for a call on the open file handle, by the path it was opened at.
  int fault_at(Op op, int handle, const std::string& other = {});
  int lock_wait_fault(int id) override { return fault_at(Op::wait_lock, id); }

  std::vector<Fault> faults_;
};

}  // namespace bultex
