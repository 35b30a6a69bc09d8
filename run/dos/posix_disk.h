// The real seam: thin calls into the host's POSIX file system.
#pragma once

#include "run/dos/disk.h"

namespace bultex {

class PosixDisk final : public Disk {
 public:
  int stat(const std::string& path, HostStat& out) override;
  int is_symlink(const std::string& path, bool& out) override;
  int real_path(const std::string& path, std::string& out) override;
  int list(const std::string& dir, std::string& names) override;
  int dos_attributes(const std::string& path, std::string& out) override;
  int open(const std::string& path, HostOpen how, int& handle) override;
  long read(int handle, char* buffer, std::size_t size) override;
  long write(int handle, const char* buffer, std::size_t size) override;
  void wait_readable(int handle) override;
  int sync(int handle) override;
  int set_permissions(int handle, uint32_t permissions) override;
  int close(int handle) override;
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;
  int unlink(const std::string& path) override;
  int working_directory(std::string& out) override;
  int lock(const std::string& dir, bool wait, int& handle) override;
  void release_lock(int handle) override;
  int directory_times(const std::string& dir, DirTimes& out) override;
};

}  // namespace bultex
