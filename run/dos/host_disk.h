// The disk on a host: every path resolved by run/dos/path_resolver.h over the directories the host
// holds, each link on the way and each entry acted on judged by run/dos/link_rules.h, a root run's
// groups chosen by run/dos/run_groups.h. The one place our rules are applied; the host below knows
// none of them. Open files are numbered by their HostFile::id() and owned here until closed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run/dos/disk.h"
#include "run/dos/host.h"

namespace bultex {

class PathResolver;
struct WalkPlace;

class HostDisk : public Disk {
 public:
  // roots: the drives' roots, kept as places names start from, beside the working directory.
  explicit HostDisk(Host& host, std::vector<std::string> roots = {});
  ~HostDisk() override;
  HostDisk(const HostDisk&) = delete;
  HostDisk& operator=(const HostDisk&) = delete;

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
  int sync(int handle) override;
  int set_permissions(int handle, uint32_t permissions) override;
  int set_owner(int handle, uint32_t owner, uint32_t group) override;
  int close(int handle) override;
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;
  int link(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int sync_directory(const std::string& dir) override;
  int working_directory(std::string& out) override;
  int open_lock_file(const std::string& path, int& handle, bool& made) override;
  int try_lock(int handle) override;
  int attributes(int handle, std::vector<HostAttribute>& out) override;
  int set_attribute(int handle, const std::string& name, const std::string& value) override;
  int wait_lock(int handle, const sigset_t& open) override;
  int names_lock_file(int handle, const std::string& path) override;
  int remove_lock_file(int handle, const std::string& path) override;
  int become_user(uint32_t user, uint32_t group) override;
  int may_replace(const std::string& path) override;
  uint32_t user() override;
  uint64_t random_number() override;
  uint32_t new_file_permissions() override;
  int directory_times(const std::string& dir, DirTimes& out) override;
  int start_writeback(int handle, uint64_t offset, uint64_t length) override;
  int entry_attributes(const std::string& path, std::string& out) override;

 protected:
  // The places names start from, found anew: for a host whose user or working directory
  // changed under the disk (a test's).
  void renew();

 private:
  HostFile* file(int handle);
  int keep(std::unique_ptr<HostFile> file, int& handle);
  int judge_entry(const WalkPlace& p);

  Host& host_;
  std::vector<std::string> roots_;
  std::unique_ptr<PathResolver> paths_;
  std::map<int, std::unique_ptr<HostFile>> files_;
};

}  // namespace bultex
