// The POSIX seam's calls on open handles: no path, so no walk.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>

#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_disk.h"

namespace bultex {

using posix::fill;

int PosixDisk::stat_handle(int handle, HostStat& out) {
  struct stat st {};
  if (posix::again(&posix::SystemCalls::fstat, handle, &st) != 0) return errno;
  fill(out, st);
  return 0;
}

int PosixDisk::set_permissions(int handle, uint32_t permissions) {
  return posix::again(&posix::SystemCalls::fchmod, handle, static_cast<mode_t>(permissions)) == 0
             ? 0
             : errno;
}

int PosixDisk::set_owner(int handle, uint32_t owner, uint32_t group) {
  return posix::again(&posix::SystemCalls::fchown, handle, static_cast<uid_t>(owner),
                      static_cast<gid_t>(group)) == 0
             ? 0
             : errno;
}

long PosixDisk::read(int handle, char* buffer, std::size_t size) {
  const ssize_t n = posix::again(&posix::SystemCalls::read, handle, buffer, size);
  if (n >= 0) return static_cast<long>(n);
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    pollfd p{handle, POLLIN, 0};
    posix::sys().poll(&p, 1, 100);
  }
  return -static_cast<long>(err);
}

long PosixDisk::write(int handle, const char* buffer, std::size_t size) {
  const ssize_t n = posix::again(&posix::SystemCalls::write, handle, buffer, size);
  return n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
}

int PosixDisk::sync(int handle) {
  return posix::again(&posix::SystemCalls::fsync, handle) == 0 ? 0 : errno;
}

int PosixDisk::start_writeback(int handle, uint64_t offset, uint64_t length) {
  const int n =
      posix::again(&posix::SystemCalls::sync_file_range, handle, static_cast<off64_t>(offset),
                   static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  return n == 0 ? 0 : errno;
}

int PosixDisk::close(int handle) {
  // Interrupted, the handle is closed all the same (and may be another's a moment later).
  return posix::sys().close(handle) == 0 || errno == EINTR ? 0 : errno;
}

int PosixDisk::attributes(int handle, std::vector<HostAttribute>& out) {
  out.clear();
  std::string names;
  std::string value;
  // Each is sized, then read; one that grew meanwhile (ERANGE) is asked again, a few times.
  const auto read_whole = [](std::string& into, auto size_of, auto read_into) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const ssize_t size = size_of();
      if (size < 0) return errno;
      into.resize(static_cast<std::size_t>(size));
      const ssize_t n = read_into(into.data(), into.size());
      if (n >= 0) {
        into.resize(static_cast<std::size_t>(n));
        return 0;
      }
      if (errno != ERANGE) return errno;
    }
    return ERANGE;
  };
  if (const int err = read_whole(
          names, [&] { return posix::again(&posix::SystemCalls::flistxattr, handle, nullptr, 0); },
          [&](char* into, std::size_t size) {
            return posix::again(&posix::SystemCalls::flistxattr, handle, into, size);
          })) {
    return err;
  }
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    const int err = read_whole(
        value,
        [&] {
          return posix::again(&posix::SystemCalls::fgetxattr, handle, name.c_str(), nullptr, 0);
        },
        [&](char* into, std::size_t size) {
          return posix::again(&posix::SystemCalls::fgetxattr, handle, name.c_str(), into, size);
        });
    if (err == ENODATA) continue;  // removed since the list was read
    if (err) return err;
    out.push_back(HostAttribute{name, value});
  }
  return 0;
}

int PosixDisk::set_attribute(int handle, const std::string& name, const std::string& value) {
  return posix::again(&posix::SystemCalls::fsetxattr, handle, name.c_str(), value.data(),
                      value.size(), 0) == 0
             ? 0
             : errno;
}

int PosixDisk::try_lock(int handle) {
  const int err =
      posix::again(&posix::SystemCalls::flock, handle, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  return err == EAGAIN ? EWOULDBLOCK : err;
}

int PosixDisk::wait_lock(int handle, const sigset_t& open) {
  // flock cannot open the signals as it sleeps, and one that came just before it would be noted
  // and the wait go on. So the lock is tried in turns, the sleep between two tries being the wait
  // that opens them: the lock passes to this run within one turn of its holder letting it go. The
  // one wait not made again when a signal interrupts it: a stop ends the wait.
  constexpr timespec kTurn{0, 50 * 1000 * 1000};
  for (;;) {
    const int err = try_lock(handle);
    if (err != EWOULDBLOCK) return err;
    if (posix::sys().ppoll(nullptr, 0, &kTurn, &open) < 0 && errno == EINTR) return EINTR;
  }
}

}  // namespace bultex
