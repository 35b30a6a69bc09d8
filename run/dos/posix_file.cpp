// The real host's open files: one call on the descriptor each.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_host.h"

namespace bultex {

using Calls = posix::SystemCalls;

namespace {

// A list or a value read whole: sized, then read; one that grew meanwhile (ERANGE) is asked
// again, a few times.
template <class SizeOf, class ReadInto>
int read_whole(std::string& into, SizeOf size_of, ReadInto read_into) {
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
}

int read_value(int fd, const std::string& name, std::string& into) {
  return read_whole(
      into, [&] { return posix::again(&Calls::fgetxattr, fd, name.c_str(), nullptr, 0); },
      [&](char* room, std::size_t size) {
        return posix::again(&Calls::fgetxattr, fd, name.c_str(), room, size);
      });
}

}  // namespace

PosixFile::~PosixFile() {
  if (open_) posix::sys().close(fd_);
}

long PosixFile::read(char* buffer, std::size_t size) {
  const ssize_t n = posix::again(&Calls::read, fd_, buffer, size);
  if (n >= 0) return static_cast<long>(n);
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    // Nothing yet (a FIFO whose writer is slow): a short wait for bytes before saying so.
    pollfd p{fd_, POLLIN, 0};
    posix::sys().poll(&p, 1, 100);
  }
  return -static_cast<long>(err);
}

long PosixFile::write(const char* buffer, std::size_t size) {
  const ssize_t n = posix::again(&Calls::write, fd_, buffer, size);
  return n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
}

int PosixFile::sync() {
  return posix::again(&Calls::fsync, fd_) == 0 ? 0 : errno;
}

int PosixFile::stat(HostStat& out) {
  struct stat st {};
  if (posix::again(&Calls::fstat, fd_, &st) != 0) return errno;
  posix::fill(out, st);
  return 0;
}

int PosixFile::truncate() {
  return posix::again(&Calls::ftruncate, fd_, 0) == 0 ? 0 : errno;
}

int PosixFile::set_permissions(uint32_t permissions) {
  return posix::again(&Calls::fchmod, fd_, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int PosixFile::set_owner(uint32_t owner, uint32_t group) {
  return posix::again(&Calls::fchown, fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) ==
                 0
             ? 0
             : errno;
}

int PosixFile::attributes(std::vector<HostAttribute>& out) {
  out.clear();
  std::string names;
  if (const int err = read_whole(
          names, [&] { return posix::again(&Calls::flistxattr, fd_, nullptr, 0); },
          [&](char* room, std::size_t size) {
            return posix::again(&Calls::flistxattr, fd_, room, size);
          })) {
    return err;
  }
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    const int err = read_value(fd_, name, value);
    if (err == ENODATA) continue;  // removed since the list was read
    if (err) return err;
    out.push_back(HostAttribute{name, value});
  }
  return 0;
}

int PosixFile::attribute(const std::string& name, std::string& out) {
  return read_value(fd_, name, out);
}

int PosixFile::set_attribute(const std::string& name, const std::string& value) {
  return posix::again(&Calls::fsetxattr, fd_, name.c_str(), value.data(), value.size(), 0) == 0
             ? 0
             : errno;
}

int PosixFile::try_lock() {
  const int err = posix::again(&Calls::flock, fd_, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  return err == EAGAIN ? EWOULDBLOCK : err;
}

int PosixFile::wait_lock(const sigset_t& open) {
  // flock cannot open the signals as it sleeps, and one that came just before it would be noted
  // and the wait go on. So the lock is tried in turns, the sleep between two tries being the wait
  // that opens them: the lock passes to this file within one turn of its holder letting it go.
  constexpr timespec kTurn{0, 50 * 1000 * 1000};
  for (;;) {
    const int err = try_lock();
    if (err != EWOULDBLOCK) return err;
    if (posix::sys().ppoll(nullptr, 0, &kTurn, &open) < 0 && errno == EINTR) return EINTR;
  }
}

int PosixFile::start_writeback(uint64_t offset, uint64_t length) {
  return posix::again(&Calls::sync_file_range, fd_, static_cast<off64_t>(offset),
                      static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE) == 0
             ? 0
             : errno;
}

int PosixFile::close() {
  if (!open_) return EBADF;
  open_ = false;
  // Interrupted, the descriptor is closed all the same (and may be another's a moment later), so
  // it is never closed twice.
  return posix::sys().close(fd_) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace bultex
