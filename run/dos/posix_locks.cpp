// The POSIX seam's lock files: opened or made without following a link, and the look at a name
// that tells whether it still names the file a lock is held on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "run/dos/path_resolver.h"
#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_disk.h"

namespace bultex {

using posix::kTries;
using posix::open_at;

namespace {

// O_NONBLOCK: a FIFO planted under the name neither holds the open nor is taken for a lock file
// (its handle says what it is).
constexpr int kLockOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

// Whether st is the file held open on handle: 0, ESTALE when not.
int same_file(int handle, const struct stat& st) {
  struct stat held {};
  if (posix::again(&posix::SystemCalls::fstat, handle, &held) != 0) return errno;
  return S_ISREG(st.st_mode) && st.st_dev == held.st_dev && st.st_ino == held.st_ino ? 0 : ESTALE;
}

int gone(int err) {
  return err == ENOENT ? ESTALE : err;
}

}  // namespace

int PosixDisk::open_lock_file(const std::string& path, int& handle, bool& made) {
  made = false;
  for (int tries = 0; tries < kTries; ++tries) {
    int fd = -1;
    // In one call where no link is on the way or at the name.
    int err = paths_->open(path, kLockOpen, 0, fd);
    if (err == ENOENT) {
      err = paths_->open(path, kLockOpen | O_CREAT | O_EXCL, 0600, fd);
      if (err == EEXIST) continue;  // another run made it meanwhile: open that one
      made = err == 0;
    }
    if (err != ELOOP) {
      if (err == 0) handle = fd;
      return err;
    }
    // A link on the way, judged; a link at the name itself is no lock file (ELOOP).
    err = paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
      int e = open_at(p.dir->fd(), p.name.c_str(), kLockOpen, fd);
      if (e == ENOENT) {
        e = open_at(p.dir->fd(), p.name.c_str(), kLockOpen | O_CREAT | O_EXCL, fd, 0600);
        made = e == 0;
      }
      return e;
    });
    if (err == EEXIST) continue;
    if (err == 0) handle = fd;
    return err;
  }
  return EEXIST;
}

// By path where no handle is left for the resolver. It only ever compares the entry with a file
// the run holds open, so a link on the way can make it find nothing, never another file.
int PosixDisk::names_lock_file(int handle, const std::string& path) {
  struct stat st {};
  const int err = paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    return posix::again(&posix::SystemCalls::fstatat, p.dir->fd(), p.name.c_str(), &st,
                        AT_SYMLINK_NOFOLLOW) == 0
               ? 0
               : errno;
  });
  if (err == EMFILE || err == ENFILE) {
    if (posix::again(&posix::SystemCalls::fstatat, AT_FDCWD, path.c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) != 0)
      return gone(errno);
  } else if (err) {
    return gone(err);
  }
  return same_file(handle, st);
}

int PosixDisk::remove_lock_file(int handle, const std::string& path) {
  const int err = paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    struct stat st {};
    if (posix::again(&posix::SystemCalls::fstatat, p.dir->fd(), p.name.c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) != 0)
      return gone(errno);
    if (const int e = same_file(handle, st)) return e;
    return posix::again(&posix::SystemCalls::unlinkat, p.dir->fd(), p.name.c_str(), 0) == 0 ? 0
                                                                                            : errno;
  });
  if (err != EMFILE && err != ENFILE) return err;
  if (const int e = names_lock_file(handle, path)) return e;
  return posix::again(&posix::SystemCalls::unlinkat, AT_FDCWD, path.c_str(), 0) == 0 ? 0 : errno;
}

}  // namespace bultex
