#include "run/dos/dir_lock.h"

#include <cerrno>

#include "run/break_flag.h"
#include "run/dos/errno_map.h"
#include "run/failure.h"

namespace bultex {

DirLock::~DirLock() {
  if (handle_) disk_.release_lock(*handle_);
}

bool DirLock::acquire(const std::string& dir, bool wait) {
  if (handle_) return true;
  for (;;) {
    int handle = -1;
    const int err = disk_.lock(dir, wait, handle);
    if (err == 0) {
      handle_ = handle;
      return true;
    }
    if (err == EINTR) {
      take_pending_interrupt();
      continue;
    }
    if (err == EWOULDBLOCK || err == EAGAIN) {
      if (!wait) return false;
      take_pending_interrupt();  // the other run still holds it: wait on, unless stopped
      continue;
    }
    if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return true;  // no locks here
    // A directory that may be entered but not listed cannot be locked either: the run goes on
    // unlocked, as on a file system without locks.
    if (err == EACCES) return true;
    fail_errno(err, ErrnoSubject::directory);
  }
}

}  // namespace bultex
