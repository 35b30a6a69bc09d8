// The POSIX seam's openings: reading, writing in place, exclusive and unnamed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "run/dos/path_resolver.h"
#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_disk.h"

namespace bultex {

using posix::kTries;
using posix::open_at;
using posix::proc_path;

namespace {

// Finishes opening an existing file for writing in place: judged on its descriptor first, then
// cut to length. Closes fd on failure. dir_st null: the directory was not looked at, so only a
// file of the running user's passes, and anybody else's is EAGAIN (judge it with the directory).
int write_in_place(int fd, const struct stat* dir_st, uint32_t user) {
  struct stat st {};
  int err = posix::again(&posix::SystemCalls::fstat, fd, &st) == 0 ? 0 : errno;
  if (err == 0 && !(dir_st ? entry_trusted(*dir_st, st, user) : st.st_uid == user)) {
    err = dir_st ? EACCES : EAGAIN;
  }
  // Only regular files are written in place: a FIFO or a device swapped in after the checks
  // could hold the run for good.
  if (err == 0 && !S_ISREG(st.st_mode)) err = EACCES;
  if (err == 0 && posix::again(&posix::SystemCalls::ftruncate, fd, 0) != 0) err = errno;
  if (err) posix::sys().close(fd);
  return err;
}

}  // namespace

int PosixDisk::open(const std::string& path, HostOpen how, int& handle) {
  // O_NONBLOCK so that a FIFO never holds the run, neither when it is opened nor when it is read.
  // O_NOFOLLOW everywhere: a link at the name is judged before it is followed.
  const int base = O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  // In one call where no link is on the way. A file written in place there must be the running
  // user's; anybody else's is judged against the directory that holds it, below.
  int err = 0;
  switch (how) {
    case HostOpen::read:
    case HostOpen::read_entry:  // a link on the way or at the name: judged below
      err = paths_->open(path, base | O_RDONLY, 0, fd);
      break;
    case HostOpen::create_exclusive:
      err = paths_->open(path, base | O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
      break;
    case HostOpen::write_truncate:
      err = paths_->open(path, base | O_WRONLY, 0, fd);
      if (err == 0) {
        err = write_in_place(fd, nullptr, paths_->user());
      } else if (err == ENOENT) {
        err = paths_->open(path, base | O_WRONLY | O_CREAT | O_EXCL, 0666, fd);
        if (err == EEXIST) err = ELOOP;  // made meanwhile: look again, below
      }
      break;
  }
  if (err == 0) handle = fd;
  if (err != ELOOP && err != EAGAIN) return err;
  // A link on the way or at the name, judged.
  return paths_->at(path, Reach::parent, [&](WalkPlace& p) {
    for (int tries = 0; tries < kTries; ++tries) {
      if (how == HostOpen::create_exclusive) {
        const int e =
            open_at(p.dir->fd(), p.name.c_str(), base | O_WRONLY | O_CREAT | O_EXCL, fd, 0600);
        if (e == 0) handle = fd;
        return e;
      }
      const bool reading = how == HostOpen::read || how == HostOpen::read_entry;
      int e = open_at(p.dir->fd(), p.name.c_str(), base | (reading ? O_RDONLY : O_WRONLY), fd);
      if (e == ELOOP && how == HostOpen::read_entry) return ELOOP;
      if (e == ELOOP) {
        if (const int f = paths_->follow(p)) return f;
        if (!p.exists && how == HostOpen::read) return ENOENT;
        continue;
      }
      if (e == ENOENT && how == HostOpen::write_truncate) {
        // A new file: made here and now, so that nobody else's can be opened in its place.
        e = open_at(p.dir->fd(), p.name.c_str(), base | O_WRONLY | O_CREAT | O_EXCL, fd, 0666);
        if (e == EEXIST) continue;
      } else if (e == 0 && how == HostOpen::write_truncate) {
        struct stat dir_st {};
        if (posix::again(&posix::SystemCalls::fstat, p.dir->fd(), &dir_st) != 0) {
          e = errno;
          posix::sys().close(fd);
          return e;
        }
        e = write_in_place(fd, &dir_st, paths_->user());
      }
      if (e == 0) handle = fd;
      return e;
    }
    return ELOOP;
  });
}

int PosixDisk::open_unnamed(const std::string& dir, int& handle) {
  int fd = -1;
  if (const int err = paths_->open_directory(dir, O_TMPFILE | O_WRONLY, 0600, fd)) return err;
  handle = fd;
  return 0;
}

int PosixDisk::link_unnamed(int handle, const std::string& path) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    const std::string from = proc_path(handle);
    if (posix::again(&posix::SystemCalls::linkat, AT_FDCWD, from.c_str(), p.dir->fd(),
                     p.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != ENOENT || posix::again(&posix::SystemCalls::access, "/proc/self/fd", F_OK) == 0)
      return errno;
    // No /proc: the descriptor itself, which needs CAP_DAC_READ_SEARCH.
    return posix::again(&posix::SystemCalls::linkat, handle, "", p.dir->fd(), p.name.c_str(),
                        AT_EMPTY_PATH) == 0
               ? 0
               : errno;
  });
}

}  // namespace bultex
