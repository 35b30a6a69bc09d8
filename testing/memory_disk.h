// An in-memory disk for tests: a tree of directories, regular files, symbolic links and other
// files (FIFOs), with permission bits, an owner and extended attributes per entry, directory
// order = the order entries were made. The running user is root (uid 0) unless set otherwise;
// the rules on links and files planted in sticky directories, and on a root run's links in
// another user's directory, hold as on the real seam. It behaves
// like Linux where the services can tell (the contract test holds it to that), records every change
// the program makes, and injects faults wherever a test wants them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/dos/disk.h"

namespace bultex {

class MemoryDisk final : public Disk {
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

  // Building the tree. Relative paths are taken from the working directory; missing parent
  // directories are made. Adding over an existing entry replaces it in its place.
  void add_dir(const std::string& path);
  void add_file(const std::string& path, std::string bytes);
  void add_symlink(const std::string& path, std::string target);
  void add_fifo(const std::string& path);  // stands for every file that is not regular
  void set_owner_write(const std::string& path, bool writable);  // follows links
  // The entry's owner and group; a link's own, not its target's.
  void set_owner(const std::string& path, uint32_t owner, uint32_t group);
  // All permission bits, the sticky bit among them: set_mode(dir, 01777) makes a /tmp.
  void set_mode(const std::string& path, uint32_t mode);  // follows links
  void set_running_user(uint32_t uid) { user_ = uid; }
  void set_dos_attributes(const std::string& path, std::string value);
  // Any extended attribute ("system.posix_acl_access" stands for the access ACL).
  void set_attribute(const std::string& path, const std::string& name, std::string value);
  void set_working_directory(const std::string& path);

  // Looking at it.
  bool exists(const std::string& path) const;  // the entry itself; a dangling link exists
  // The bytes of a regular file (links followed); throws std::logic_error with dump() if none.
  std::string contents(const std::string& path) const;
  std::vector<std::string> names(const std::string& dir) const;  // in directory order
  // The extended attributes of the file path names (links followed), by name.
  std::map<std::string, std::string> attributes_of(const std::string& path) const;
  // One change made through the Disk calls, with canonical paths.
  struct Change {
    enum class Kind {
      create,     // path made
      truncate,   // path cut to length 0 to be written in place
      rename,     // path renamed to to
      exchange,   // path and to swapped
      unlink,     // path removed
      link,       // an unnamed file named path
      hard_link,  // a second name, to, for the file path names
      sync_dir,   // the entries of the directory path made durable
      user,       // the superuser's rights given up for user and group
    };
    Kind kind;
    std::string path;
    std::string to;
    uint32_t user = 0;
    uint32_t group = 0;
    // As a line: "create P", "truncate P", "rename A B", "exchange A B", "unlink P", "link P",
    // "hard-link A B", "sync-dir P", "user U G".
    std::string line() const;
  };
  // Every change, in order; and as lines.
  const std::vector<Change>& changes() const { return changes_; }
  std::vector<std::string> change_lines() const;
  std::vector<std::string> created() const;  // the paths of "create" changes
  std::vector<std::string> removed() const;  // the paths of "unlink" changes
  int open_handles() const { return static_cast<int>(handles_.size()); }
  std::string dump() const;  // the whole tree, one entry a line, for failure messages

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
  // Every write call takes at most this many bytes (a short write); 0 lifts the limit.
  void limit_writes(std::size_t bytes_per_call) { write_limit_ = bytes_per_call; }
  // How many read calls were made.
  std::size_t read_calls() const { return read_calls_; }
  // Every read call gives at most this many bytes; 0 lifts the limit.
  void limit_reads(std::size_t bytes_per_call) { read_limit_ = bytes_per_call; }
  // The disk takes this many more bytes in all; a write beyond is cut short, the next ENOSPC.
  void set_space(std::size_t bytes) { space_ = bytes; }
  // Another live run holds a lock on the file at path: try_lock on it is refused; wait_lock gets
  // it once the injected wait_lock faults (say EINTR) are used up, as if the other run had ended,
  // which removed the name first when removes_name (as a run removes its lock file).
  void hold_file_lock_elsewhere(const std::string& path, bool removes_name = false);
  // Called as each lock wait begins, before it looks at the signals: the moment a stop that
  // comes just then must not be lost.
  void on_lock_wait(std::function<void()> begins) { lock_wait_begins_ = std::move(begins); }
  // What a host may lack (run/dos/host_lacks.h).
  // The file system cannot make unnamed files: open_unnamed fails with EOPNOTSUPP.
  void refuse_unnamed() { refuse_unnamed_ = true; }
  // The file system cannot swap two names: exchange fails with EINVAL (NFS, CIFS, FUSE).
  void refuse_exchange() { refuse_exchange_ = true; }
  // The file system has no hard links: link fails with EPERM (vfat, exfat).
  void refuse_hard_links() { refuse_hard_links_ = true; }
  // The numbers random_number gives next, in order; after them a fixed sequence of its own.
  void plan_random(std::vector<uint64_t> numbers) { random_ = std::move(numbers); }
  // Directory stamps: by default each change of a directory's entries moves its stamps on by a
  // second, and the clock reads long after every change. Stopped, the clock reads the same time
  // for every stamp and every look, as if all changes fell in one tick of the file system's clock.
  void stop_directory_clock() { clock_stopped_ = true; }
  // Listings say nothing of what their entries are, as on a file system that keeps no types.
  void list_without_kinds() { kinds_listed_ = false; }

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
  int attributes(int handle, std::vector<HostAttribute>& out) override;
  int set_attribute(int handle, const std::string& name, const std::string& value) override;
  int may_replace(const std::string& path) override;
  uint32_t user() override { return user_; }
  uint64_t random_number() override;
  // What a new file gets: 0644 unless a test sets another umask's result.
  uint32_t new_file_permissions() override { return new_file_permissions_; }
  void set_new_file_permissions(uint32_t permissions) { new_file_permissions_ = permissions; }
  int sync(int handle) override;
  int set_permissions(int handle, uint32_t permissions) override;
  int set_owner(int handle, uint32_t owner, uint32_t group) override;
  int close(int handle) override;
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;  // faults as for rename
  int link(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int sync_directory(const std::string& dir) override;
  int working_directory(std::string& out) override;
  int open_lock_file(const std::string& path, int& handle, bool& made) override;
  int try_lock(int handle) override;
  int wait_lock(int handle, const sigset_t& open) override;
  int names_lock_file(int handle, const std::string& path) override;
  // Faults as unlink does.
  int remove_lock_file(int handle, const std::string& path) override;
  // From the superuser only (else EPERM); recorded as a change "user U G". Faults: become_user.
  int become_user(uint32_t user, uint32_t group) override;
  int directory_times(const std::string& dir, DirTimes& out) override;
  // Memory has no write-back to start: nothing happens, and nothing is recorded.
  int start_writeback(int handle, uint64_t offset, uint64_t length) override;
  // Faults as dos_attributes does.
  int entry_attributes(const std::string& path, std::string& out) override;

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct Found;
  struct Handle {
    NodePtr node;
    std::string path;
    std::size_t offset = 0;
    bool writable = false;
    bool locked = false;  // holds the file's lock (try_lock)
  };
  struct Fault {
    Op op;
    std::string path_part;
    int err;
    int count;
    int passes = 0;  // matching calls let through before it fails
  };
  static constexpr int kThrows = -1;  // a fault's err that throws instead

  // judged: a Disk call, bound by the rules on planted links (builders and observers are not).
  int walk(const std::string& path, bool follow_last, Found& out, bool judged = false) const;
  bool trusted(const Node& dir, const Node& entry) const;
  // The host's rule for renaming over or removing an entry in a sticky directory (root passes).
  bool sticky_allows(const Node& dir, const Node& entry) const;
  void fill(const Node& node, HostStat& out) const;
  Found must_walk(const std::string& path, bool follow_last) const;
  NodePtr make(const std::string& path, int kind);
  int fault(Op op, const std::string& path, const std::string& other = {});
  // The attributes of the entry a path names, the last link followed or not.
  int attributes(const std::string& path, bool follow_last, std::string& out);
  void dump_node(const Node& node, const std::string& path, std::string& out) const;

  NodePtr root_;
  std::string cwd_;
  uint64_t next_inode_ = 1;
  int next_handle_ = 3;
  std::map<int, Handle> handles_;
  struct ForeignLock {
    NodePtr node;
    std::string path;   // where its holder made it
    bool removes_name;  // its holder removes that name when it lets go
  };
  std::vector<ForeignLock> foreign_file_locks_;
  bool refuse_unnamed_ = false;
  bool refuse_exchange_ = false;
  bool refuse_hard_links_ = false;
  std::vector<uint64_t> random_;
  uint64_t random_drawn_ = 0;
  uint32_t user_ = 0;
  std::vector<Fault> faults_;
  std::vector<Change> changes_;
  std::size_t write_limit_ = 0;
  std::size_t read_limit_ = 0;
  std::size_t read_calls_ = 0;
  std::optional<std::size_t> space_;
  uint32_t new_file_permissions_ = 0644;
  bool clock_stopped_ = false;
  bool kinds_listed_ = true;
  std::function<void()> lock_wait_begins_;
};

}  // namespace bultex
