// The real seam: the host's POSIX file system, every path resolved by a resolver that judges each
// symbolic link it follows (run/dos/path_resolver.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run/dos/disk.h"

namespace bultex {

class PathResolver;
struct WalkPlace;

class PosixDisk final : public Disk {
 public:
  // roots: the drives' roots, kept open as places names start from, beside the working
  // directory.
  explicit PosixDisk(const std::vector<std::string>& roots = {});
  ~PosixDisk() override;
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;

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
  uint32_t new_file_permissions() override { return new_file_permissions_; }
  int directory_times(const std::string& dir, DirTimes& out) override;
  int start_writeback(int handle, uint64_t offset, uint64_t length) override;
  int entry_attributes(const std::string& path, std::string& out) override;

 private:
  int attributes_at(const WalkPlace& p, std::string& out);

  std::vector<std::string> roots_;  // the drives' roots, for a resolver made anew
  std::unique_ptr<PathResolver> paths_;
  bool getxattrat_ = true;                // cleared where the kernel has no getxattrat
  uint32_t new_file_permissions_ = 0644;  // 0666 less the umask, read once
};

}  // namespace bultex
