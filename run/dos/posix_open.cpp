// The POSIX seam's openings: reading, writing in place, exclusive and unnamed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "run/dos/posix_disk.h"
#include "run/dos/posix_stat.h"

namespace bultex {

using posix::again_if_out_of_handles;
using posix::kTries;
using posix::open_at;
using posix::proc_path;

namespace {

// Finishes opening an existing file for writing in place: judged on its descriptor first (dir_st
// null: the directory could not be looked at, so only a file of the running user's passes),
// then cut to length. Closes fd on failure.
int write_in_place(int fd, const struct stat* dir_st) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  const bool trusted = dir_st ? entry_trusted(*dir_st, st) : st.st_uid == ::geteuid();
  if (!trusted) {
    ::close(fd);
    return dir_st ? EACCES : EMFILE;
  }
  if (S_ISREG(st.st_mode)) {
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
  } else {
    // Only regular files are written in place: a FIFO or a device swapped in after the checks
    // could hold the run for good.
    ::close(fd);
    return EACCES;
  }
  return 0;
}

// Opens a file with a scarce walk: the whole path in one step, no link on it.
int open_scarce(const std::string& path, HostOpen how, int& handle) {
  const int base = O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  int err = 0;
  for (int tries = 0; tries < kTries; ++tries) {
    switch (how) {
      case HostOpen::read:
      case HostOpen::read_entry:
        err = ProtectedWalk::open_without_links(path, base | O_RDONLY, 0, fd);
        break;
      case HostOpen::create_exclusive:
        err = ProtectedWalk::open_without_links(path, base | O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
        break;
      case HostOpen::write_truncate:
        err = ProtectedWalk::open_without_links(path, base | O_WRONLY, 0, fd);
        if (err == 0) {
          err = write_in_place(fd, nullptr);
        } else if (err == ENOENT) {
          err =
              ProtectedWalk::open_without_links(path, base | O_WRONLY | O_CREAT | O_EXCL, 0666, fd);
          if (err == EEXIST) continue;
        }
        break;
    }
    break;
  }
  if (err == ELOOP || err == ENOSYS || err == EXDEV || err == EAGAIN) return EMFILE;
  if (err == 0) handle = fd;
  return err;
}

}  // namespace

int PosixDisk::open(const std::string& path, HostOpen how, int& handle) {
  // O_NONBLOCK so that a FIFO never holds the run, neither when it is opened nor when it is read.
  // O_NOFOLLOW everywhere: a link where the walk saw none is looked at (and judged) again.
  return again_if_out_of_handles(*walk_, [&] {
    if (walk_->scarce()) return open_scarce(path, how, handle);
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    const int base = O_NOFOLLOW | O_NONBLOCK;
    for (int tries = 0; tries < kTries; ++tries) {
      int fd = -1;
      if (how == HostOpen::create_exclusive) {
        const int err =
            open_at(p.dir->fd(), p.name.c_str(), base | O_WRONLY | O_CREAT | O_EXCL, fd, 0600);
        if (err == 0) handle = fd;
        return err;
      }
      const bool reading = how == HostOpen::read || how == HostOpen::read_entry;
      int err = open_at(p.dir->fd(), p.name.c_str(), base | (reading ? O_RDONLY : O_WRONLY), fd);
      if (err == ELOOP && how == HostOpen::read_entry) return ELOOP;
      if (err == ELOOP) {
        if (const int e = walk_->follow_from(p)) return e;
        if (!p.exists && how == HostOpen::read) return ENOENT;
        continue;
      }
      if (err == ENOENT && how == HostOpen::write_truncate) {
        // A new file: made here and now, so that nobody else's can be opened in its place.
        err = open_at(p.dir->fd(), p.name.c_str(), base | O_WRONLY | O_CREAT | O_EXCL, fd, 0666);
        if (err == EEXIST) continue;
      } else if (err == 0 && how == HostOpen::write_truncate) {
        struct stat dir_st {};
        if (::fstat(p.dir->fd(), &dir_st) != 0) {
          err = errno;
          ::close(fd);
          return err;
        }
        err = write_in_place(fd, &dir_st);
      }
      if (err == 0) handle = fd;
      return err;
    }
    return ELOOP;
  });
}

int PosixDisk::open_unnamed(const std::string& dir, int& handle) {
  return again_if_out_of_handles(*walk_, [&] {
    int fd = -1;
    if (const int err = walk_->open_directory(dir, O_TMPFILE | O_WRONLY, 0600, fd)) return err;
    handle = fd;
    return 0;
  });
}

int PosixDisk::link_unnamed(int handle, const std::string& path) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    const std::string from = proc_path(handle);
    if (::linkat(AT_FDCWD, from.c_str(), p.dir->fd(), p.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
    // No /proc: the descriptor itself, which needs CAP_DAC_READ_SEARCH.
    return ::linkat(handle, "", p.dir->fd(), p.name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  });
}

}  // namespace bultex
