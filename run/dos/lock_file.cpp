#include "run/dos/lock_file.h"

#include <cerrno>

#include "run/break_flag.h"
#include "run/dos/errno_map.h"
#include "run/dos/host_lacks.h"
#include "run/dos/host_path.h"
#include "run/failure.h"

namespace bultex {

namespace {

// A lock file that cannot be made or opened: a directory the run may not write (or a file of a
// group member's it may not read), a read-only or full disk.
bool cannot_be_used(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case ELOOP:
    case ENXIO:
    case EOPNOTSUPP:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

// A handle opened on a lock file, closed unless it is kept. A lock file this run made and does
// not keep goes with it, where no other run has taken its lock meanwhile (a lock file is only
// ever removed by its holder). The path it names must outlive it: acquire keeps its own
// copy for as long as any of its handles is open.
class Opened {
 public:
  Opened(Disk& disk, const std::string& path) : disk_(disk), path_(path) {}
  ~Opened() {
    if (handle < 0) return;
    if (made && disk_.try_lock(handle) == 0) disk_.remove_lock_file(handle, path_);
    disk_.close(handle);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int keep() {
    const int kept = handle;
    handle = -1;
    return kept;
  }
  int handle = -1;
  bool made = false;

 private:
  Disk& disk_;
  const std::string& path_;
};

}  // namespace

bool LockFile::acquire(const std::string& dir, std::string_view name, bool wait) {
  std::string path = join_host_path(dir, name);
  if ((handle_ || unlocked_) && path == path_) return true;
  release();
  for (;;) {
    refuse_plant(path);
    Opened file(disk_, path);
    int err = disk_.open_lock_file(path, file.handle, file.made);
    if (err) {
      refuse_plant(path);  // planted since the look
      if (!cannot_be_used(err)) fail_errno(err, ErrnoSubject::directory);
      path_ = path;
      unlocked_ = true;
      return true;
    }
    HostStat st;
    if ((err = disk_.stat_handle(file.handle, st))) fail_errno(err);
    if (st.kind != HostKind::regular || (!file.made && disk_.may_replace(path) == EACCES)) {
      file.made = false;
      fail(kPermissionDenied);  // swapped for a plant between the look and the open
    }
    if (file.made) give_to_directory(file.handle, dir, path, st);
    if (wait) {
      // A break or a stop ends the wait, also one that comes between the last look at the flags
      // and the wait: held back until then, it cuts the wait short as it begins.
      const HeldSignals held;
      do {
        take_pending_interrupt();
        err = disk_.wait_lock(file.handle, held.before());
      } while (err == EINTR);
    } else {
      while ((err = disk_.try_lock(file.handle)) == EINTR) take_pending_interrupt();
    }
    if (err == EWOULDBLOCK && !wait) return false;
    if (err) {
      if (!host_lacks::locks(err)) fail_errno(err);
      if (file.made) {  // nothing left behind by a run that could not lock
        disk_.remove_lock_file(file.handle, path);
        file.made = false;
      }
      path_ = path;
      unlocked_ = true;
      return true;
    }
    // The run that held it may have removed the name, or another made a new file there, while
    // this one waited: a lock on a file the name no longer names locks nothing. Start over.
    err = disk_.names_lock_file(file.handle, path);
    if (err && err != ESTALE) fail_errno(err);
    if (err == 0) {
      handle_ = file.keep();
      path_ = path;
      return true;
    }
    file.made = false;  // whatever the name names now is not this run's to remove
  }
}

void LockFile::refuse_plant(const std::string& path) {
  HostStat st;
  if (disk_.look(path, st) != 0) return;  // nothing there: the run makes its own
  if (st.kind != HostKind::regular || disk_.may_replace(path) == EACCES) fail(kPermissionDenied);
}

void LockFile::give_to_directory(int handle, const std::string& dir, const std::string& path,
                                 const HostStat& made) {
  uint32_t mode = 0600;
  HostStat d;
  if (disk_.stat(dir, d) == 0) {
    const bool group_writes = (d.permissions & 020) != 0;
    uint32_t owner = made.owner;
    uint32_t group = group_writes ? d.group : made.group;
    if (made.owner == 0 && d.owner != 0) {
      owner = d.owner;
      group = d.group;
    }
    if (owner != made.owner || group != made.group) {
      if (disk_.set_owner(handle, owner, group) != 0) {
        group = made.group;  // the group could not be given: the file stays the maker's alone
      } else if (owner != made.owner && disk_.may_replace(path) == EPERM) {
        // Given away in a sticky directory by a root that may not override owners, it could
        // not be removed at the end: it stays the run's own.
        disk_.set_owner(handle, made.owner, made.group);
        group = made.group;
      }
    }
    if (group_writes && group == d.group) mode = 0660;
  }
  // A new file is 0600 less the umask, never more: where this fails it is still nobody else's.
  disk_.set_permissions(handle, mode);
}

void LockFile::release() {
  if (handle_) {
    // Removed while still locked, so that a run waiting for it sees the name gone (or another
    // file under it) and starts over. A removal that fails leaves a file the next run reuses.
    disk_.remove_lock_file(*handle_, path_);
    disk_.close(*handle_);
    handle_.reset();
  }
  unlocked_ = false;
  path_.clear();
}

}  // namespace bultex
