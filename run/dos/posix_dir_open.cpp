// The real host's openings at a held directory: a directory or a file at a name, a link there
// never followed, or at a path beneath in the kernel's one call that refuses every link.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_host.h"

namespace bultex {

namespace {

int dir_flags(DirOpen how) {
  // A link at the name is not followed, and O_DIRECTORY refuses it (ENOTDIR).
  return (how == DirOpen::path ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW;
}

// O_NONBLOCK so that a FIFO never holds the process, neither when it is opened nor when it is
// read; O_NOFOLLOW so that a link at the name is refused (ELOOP; EEXIST where a new file was to
// be made). An unnamed file is made in the directory name names, a link there refused (ENOTDIR).
int file_flags(FileOpen how, uint32_t& mode) {
  constexpr int kBase = O_NOFOLLOW | O_NONBLOCK;
  switch (how) {
    case FileOpen::read:
      return kBase | O_RDONLY;
    case FileOpen::write:
      return kBase | O_WRONLY;
    case FileOpen::create:
      return kBase | O_WRONLY | O_CREAT | O_EXCL;
    case FileOpen::create_read:
      return kBase | O_RDONLY | O_CREAT | O_EXCL;
    case FileOpen::unnamed:
      mode = 0600;
      return O_TMPFILE | O_WRONLY | O_NOFOLLOW;
  }
  return kBase | O_RDONLY;
}

// openat2(2) with every link refused, on the way and at the end (ELOOP; a new file's name taken
// by a link is EEXIST). An empty path is the directory itself.
int open_without_links(int dir, const std::string& path, int flags, mode_t mode, int& fd) {
  open_how how{};
  // O_PATH takes no flags but O_DIRECTORY, O_NOFOLLOW and O_CLOEXEC: openat2 refuses others.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) != 0 ? 0 : O_NOCTTY));
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) how.mode = mode;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = path.empty() ? "." : path.c_str();
  const long n = posix::again(&posix::SystemCalls::openat2, dir, name, &how, sizeof how);
  if (n < 0) return errno;
  fd = static_cast<int>(n);
  return 0;
}

// The object that owns fd from now on: fd closed, not leaked, where memory runs out first.
template <class T, class... Args>
std::unique_ptr<T> owner_of(int fd, Args... args) {
  posix::Fd guard(fd);
  auto made = std::make_unique<T>(fd, args...);
  guard.release();
  return made;
}

}  // namespace

int PosixDir::open_dir(const std::string& name, DirOpen how, std::unique_ptr<HostDir>& out) {
  int fd = -1;
  if (const int err = posix::open_at(fd_, name.c_str(), dir_flags(how), fd)) return err;
  out = owner_of<PosixDir>(fd, true, how);
  return 0;
}

int PosixDir::open(const std::string& name, FileOpen how, uint32_t mode,
                   std::unique_ptr<HostFile>& out) {
  const int flags = file_flags(how, mode);
  int fd = -1;
  if (const int err = posix::open_at(fd_, name.c_str(), flags, fd, static_cast<mode_t>(mode))) {
    return err;
  }
  out = owner_of<PosixFile>(fd);
  return 0;
}

int PosixDir::dir_beneath(const std::string& rest, DirOpen how, std::unique_ptr<HostDir>& out) {
  // Without O_NOFOLLOW, which would make O_PATH hold a link at the end rather than refuse it.
  int fd = -1;
  if (const int err = open_without_links(fd_, rest, dir_flags(how) & ~O_NOFOLLOW, 0, fd)) {
    return err;
  }
  out = owner_of<PosixDir>(fd, true, how);
  return 0;
}

int PosixDir::file_beneath(const std::string& rest, FileOpen how, uint32_t mode,
                           std::unique_ptr<HostFile>& out) {
  // An unnamed file's directory without O_NOFOLLOW, which would refuse a link at the end as no
  // directory (ENOTDIR) where the offer's own refusal (ELOOP) sends the caller down its walk.
  int flags = file_flags(how, mode);
  if (how == FileOpen::unnamed) flags &= ~O_NOFOLLOW;
  int fd = -1;
  if (const int err = open_without_links(fd_, rest, flags, static_cast<mode_t>(mode), fd)) {
    return err;
  }
  out = owner_of<PosixFile>(fd);
  return 0;
}

}  // namespace bultex
