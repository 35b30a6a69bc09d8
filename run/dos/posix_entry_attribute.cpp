// The real host's extended attribute of an entry itself, read without following a link there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_host.h"

namespace bultex {

using Calls = posix::SystemCalls;

namespace {

// Whether the kernel has getxattrat (Linux 6.13): cleared for the whole process at its first
// ENOSYS, or EPERM (a system-call filter's refusal).
std::atomic<bool> have_getxattrat{true};

// The attribute of name in dir, not following name: by getxattrat where the kernel has it, else
// through /proc/self/fd (the name itself at the root, whose names are absolute). ENOENT for an
// existing name: no /proc.
ssize_t read_attribute(int dir, const std::string& name, const char* attribute, char* value,
                       std::size_t size) {
  if (have_getxattrat.load(std::memory_order_relaxed)) {
    posix::XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    const long n = posix::again(&Calls::getxattrat, dir, name.c_str(), AT_SYMLINK_NOFOLLOW,
                                attribute, &args, sizeof args);
    if (n >= 0) return n;
    if (errno != ENOSYS && errno != EPERM) return -1;
    have_getxattrat.store(false, std::memory_order_relaxed);
  }
  const std::string path = dir == AT_FDCWD ? name : posix::proc_path(dir, name);
  return posix::again(&Calls::lgetxattr, path.c_str(), attribute, value, size);
}

}  // namespace

int PosixDir::entry_attribute(const std::string& name, const std::string& attribute,
                              std::string& out) {
  posix::Fd file;  // where there is no /proc: the file itself, opened
  const auto get = [&](char* value, std::size_t size) -> ssize_t {
    if (file.get() >= 0) {
      return posix::again(&Calls::fgetxattr, file.get(), attribute.c_str(), value, size);
    }
    const ssize_t n = read_attribute(fd_, name, attribute.c_str(), value, size);
    if (n >= 0 || errno != ENOENT) return n;
    int fd = -1;
    const int err = posix::open_at(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd);
    if (err) {
      errno = err == ELOOP ? ENODATA : err;  // a link, which has none
      return -1;
    }
    file.reset(fd);
    return posix::again(&Calls::fgetxattr, fd, attribute.c_str(), value, size);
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
  return err;
}

}  // namespace bultex
