// A lock that only a user who may write a directory can hold: a hidden file in it that nobody
// else can open, made when needed, locked for as long as it is held and removed, still locked,
// when it is let go. Any lock on a file or directory a stranger can open could be held by that
// stranger for ever; this one cannot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/dos/disk.h"

namespace bultex {

class LockFile {
 public:
  explicit LockFile(Disk& disk) : disk_(disk) {}
  ~LockFile() { release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Holds the lock file name in dir (a lock already held there is not taken again). Returns
  // false instead of blocking when another run holds it and wait is false. A plant at the name
  // (what is not a regular file, a link, or in a shared sticky directory a file of anybody's but
  // the running user's and the directory owner's) is never opened, locked or removed: the run
  // fails with Permission denied instead of going on unlocked. A lock file that cannot be made or
  // opened (EACCES, EROFS, ENOSPC, ...), and a host without locks, leave the run unlocked: true,
  // as if held. A break or a stop while waiting is taken.
  bool acquire(const std::string& dir, std::string_view name, bool wait);

  // True while the lock is held (not while the run goes on unlocked).
  bool held() const { return handle_.has_value(); }

  // Removes the lock file while it is still held, then lets the lock go; nothing when none is
  // held.
  void release();

 private:
  // Fails with Permission denied where a plant stands at path.
  void refuse_plant(const std::string& path);
  // Gives a lock file just made its owner and mode: the directory's owner when the superuser
  // made it in another user's directory; 0600, or 0660 where the directory's group may write the
  // directory (so that several accounts of one group take turns), whatever the umask. Where the
  // run could not remove it once given away (a sticky directory, and a root that may not
  // override owners), it stays the run's own, 0600.
  void give_to_directory(int handle, const std::string& dir, const std::string& path,
                         const HostStat& made);

  Disk& disk_;
  std::string path_;           // of the lock file held, or of the one that could not be used
  std::optional<int> handle_;  // holds the lock
  bool unlocked_ = false;      // the lock file could not be used: the run goes on without
};

}  // namespace bultex
