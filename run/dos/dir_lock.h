// One run per working directory: an exclusive lock on the directory, held to the end of the run.
// Two runs there would share the work files.
#pragma once

#include <optional>
#include <string>

#include "run/dos/disk.h"

namespace bultex {

class DirLock {
 public:
  explicit DirLock(Disk& disk) : disk_(disk) {}
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

  // Holds the lock on dir. Returns false instead of blocking when another run has it and wait
  // is false. A host without locks runs unlocked. A break while waiting is taken.
  bool acquire(const std::string& dir, bool wait);

 private:
  Disk& disk_;
  std::optional<int> handle_;
};

}  // namespace bultex
