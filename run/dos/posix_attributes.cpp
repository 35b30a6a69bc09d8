// The POSIX seam's DOS attributes: user.DOSATTRIB of an entry, read without following it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

#include "run/dos/path_resolver.h"
#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_disk.h"

namespace bultex {

using posix::kAttribute;
using posix::open_at;
using posix::proc_path;

namespace {

// The attribute of name in dir, not following name: by getxattrat where the kernel has it (have
// says, and is cleared when it has not), else through /proc/self/fd. ENOENT for an existing
// name: no /proc.
ssize_t read_attribute(int dir, const std::string& name, char* value, std::size_t size,
                       bool& have) {
  if (have) {
    posix::XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    const long n = posix::again(&posix::SystemCalls::getxattrat, dir, name.c_str(),
                                AT_SYMLINK_NOFOLLOW, kAttribute, &args, sizeof args);
    if (n >= 0) return n;
    if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a seccomp filter's refusal
    have = false;
  }
  return posix::again(&posix::SystemCalls::lgetxattr, proc_path(dir, name).c_str(), kAttribute,
                      value, size);
}

}  // namespace

int PosixDisk::dos_attributes(const std::string& path, std::string& out) {
  return paths_->at(path, Reach::target, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    // The entry the resolution reached: if that has been swapped for a link since, the link's
    // own attributes are read, and a link has none.
    return attributes_at(p, out);
  });
}

int PosixDisk::entry_attributes(const std::string& path, std::string& out) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    if (p.name == ".") return EISDIR;
    return attributes_at(p, out);
  });
}

// The attribute of p.name in p.dir itself, no link followed.
int PosixDisk::attributes_at(const WalkPlace& p, std::string& out) {
  int fd = -1;  // where there is no /proc: the file itself, opened
  auto get = [&](char* value, std::size_t size) -> ssize_t {
    if (fd >= 0) return posix::again(&posix::SystemCalls::fgetxattr, fd, kAttribute, value, size);
    const ssize_t n = read_attribute(p.dir->fd(), p.name, value, size, getxattrat_);
    if (n >= 0 || errno != ENOENT) return n;
    const int err = open_at(p.dir->fd(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd);
    if (err) {
      errno = err;
      return -1;
    }
    return posix::again(&posix::SystemCalls::fgetxattr, fd, kAttribute, value, size);
  };
  // A value that fits the first room (a DOS attribute value is a few dozen bytes) takes one
  // call; a longer one is sized first.
  char room[256];
  const ssize_t first = get(room, sizeof room);
  int err = first < 0 ? errno : 0;
  if (first >= 0) out.assign(room, static_cast<std::size_t>(first));
  for (int attempt = 0; attempt < 4 && err == ERANGE; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      err = errno;
      break;
    }
    out.resize(static_cast<std::size_t>(size));
    const ssize_t n = get(out.data(), out.size());
    err = n < 0 ? errno : 0;  // ERANGE: the value grew meanwhile; ask again
    if (n >= 0) out.resize(static_cast<std::size_t>(n));
  }
  if (fd >= 0) posix::sys().close(fd);
  return err;
}

}  // namespace bultex
