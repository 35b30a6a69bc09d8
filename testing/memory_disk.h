// An in-memory disk for tests: observable, with faults injected where a test wants them.
#pragma once

#include <string>

#include "run/disk.h"

namespace bultex {

class MemoryDisk final : public Disk {
 public:
  explicit MemoryDisk(std::string working_directory = "/board");
  // Placeholder: the real fake arrives with the file services.
  int stat(const std::string&, HostStat&) override { return 2; }
  int is_symlink(const std::string&, bool&) override { return 2; }
  int real_path(const std::string&, std::string&) override { return 2; }
  int list(const std::string&, std::vector<std::string>&) override { return 2; }
  int dos_attributes(const std::string&, std::string&) override { return 61; }
  int open(const std::string&, HostOpen, int&) override { return 2; }
  long read(int, char*, std::size_t) override { return -9; }
  long write(int, const char*, std::size_t) override { return -9; }
  int sync(int) override { return 9; }
  int close(int) override { return 9; }
  int rename(const std::string&, const std::string&) override { return 2; }
  int unlink(const std::string&) override { return 2; }
  int working_directory(std::string& out) override {
    out = cwd_;
    return 0;
  }
  int lock(const std::string&, bool, int& handle) override {
    handle = 0;
    return 0;
  }
  void release_lock(int) override {}

 private:
  std::string cwd_;
};

}  // namespace bultex
