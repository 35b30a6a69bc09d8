// The real side of the host seam: the process and its descriptors, one system call per method
// (with its fallback where a kernel lacks the call), every one through the table of
// run/dos/posix_calls.h. The objects of one host are never mixed with another host's: a
// HostDir or HostFile handed to a PosixDir is a PosixDir or PosixFile.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/dos/host.h"

namespace bultex {

class PosixFile final : public HostFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int fd() const { return fd_; }

  int id() const override { return fd_; }
  long read(char* buffer, std::size_t size) override;
  long write(const char* buffer, std::size_t size) override;
  int sync() override;
  int stat(HostStat& out) override;
  int truncate() override;
  int set_permissions(uint32_t permissions) override;
  int set_owner(uint32_t owner, uint32_t group) override;
  int attributes(std::vector<HostAttribute>& out) override;
  int attribute(const std::string& name, std::string& out) override;
  int set_attribute(const std::string& name, const std::string& value) override;
  int try_lock() override;
  int wait_lock(const sigset_t& open) override;
  int start_writeback(uint64_t offset, uint64_t length) override;
  int close() override;

 private:
  int fd_;
  bool open_ = true;
};

class PosixDir final : public HostDir {
 public:
  // fd: the directory's descriptor (AT_FDCWD for the root, whose names are absolute), closed
  // with the object where owned; how: how it was opened, which decides how it is listed.
  PosixDir(int fd, bool owned, DirOpen how = DirOpen::path) : fd_(fd), owned_(owned), how_(how) {}
  ~PosixDir() override;
  PosixDir(const PosixDir&) = delete;
  PosixDir& operator=(const PosixDir&) = delete;

  int fd() const { return fd_; }

  int stat(HostStat& out) override;
  int look(const std::string& name, HostStat& out) override;
  int read_link(const std::string& name, std::string& target, HostStat& link) override;
  int open_dir(const std::string& name, DirOpen how, std::unique_ptr<HostDir>& out) override;
  int open(const std::string& name, FileOpen how, uint32_t mode,
           std::unique_ptr<HostFile>& out) override;
  int dir_beneath(const std::string& rest, DirOpen how, std::unique_ptr<HostDir>& out) override;
  int file_beneath(const std::string& rest, FileOpen how, uint32_t mode,
                   std::unique_ptr<HostFile>& out) override;
  int list(std::string& names, std::vector<EntryKind>& kinds) override;
  int rename(const std::string& name, HostDir& to, const std::string& to_name, Rename how) override;
  int link(const std::string& name, HostDir& to, const std::string& to_name) override;
  int link_file(HostFile& file, const std::string& name) override;
  int unlink(const std::string& name) override;
  int sync() override;
  int entry_attribute(const std::string& name, const std::string& attribute,
                      std::string& out) override;

 private:
  // The name of the directory itself at fd_: "/" for the root, "." for any other.
  const char* itself() const { return fd_ == AT_FDCWD ? "/" : "."; }

  int fd_;
  bool owned_;
  DirOpen how_;
  DIR* listing_ = nullptr;  // of a directory held with DirOpen::read, once listed; owns fd_
};

class PosixHost final : public Host {
 public:
  PosixHost();
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  HostDir& root() override { return root_; }
  int working_directory(std::string& out) override;
  uint32_t user() override { return user_; }
  uint32_t new_file_permissions() override { return new_file_permissions_; }
  uint64_t random_number() override;
  int now(int64_t& ns) override;
  unsigned long handle_limit() override;
  bool overrides_owners() override;
  std::optional<std::vector<uint32_t>> account_groups(uint32_t user) override;
  int set_groups(const std::vector<uint32_t>& groups) override;
  int set_group(uint32_t group) override;
  int set_user(uint32_t user) override;
  bool can_become_root() override;

 private:
  PosixDir root_{AT_FDCWD, false};
  uint32_t user_;
  uint32_t new_file_permissions_;
};

}  // namespace bultex
