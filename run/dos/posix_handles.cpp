// The POSIX seam's calls on open handles: no path, so no walk.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>

#include "run/dos/posix_disk.h"
#include "run/dos/posix_stat.h"

namespace bultex {

using posix::fill;
using posix::kAttribute;

int PosixDisk::stat_handle(int handle, HostStat& out) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return errno;
  fill(out, st);
  return 0;
}

int PosixDisk::set_permissions(int handle, uint32_t permissions) {
  return ::fchmod(handle, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int PosixDisk::set_owner(int handle, uint32_t owner, uint32_t group) {
  return ::fchown(handle, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0 ? 0 : errno;
}

long PosixDisk::read(int handle, char* buffer, std::size_t size) {
  const ssize_t n = ::read(handle, buffer, size);
  return n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
}

void PosixDisk::wait_readable(int handle) {
  pollfd p{handle, POLLIN, 0};
  ::poll(&p, 1, 100);
}

long PosixDisk::write(int handle, const char* buffer, std::size_t size) {
  const ssize_t n = ::write(handle, buffer, size);
  return n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
}

int PosixDisk::sync(int handle) {
  return ::fsync(handle) == 0 ? 0 : errno;
}

int PosixDisk::start_writeback(int handle, uint64_t offset, uint64_t length) {
  const int n = ::sync_file_range(handle, static_cast<off64_t>(offset),
                                  static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  return n == 0 ? 0 : errno;
}

int PosixDisk::close(int handle) {
  return ::close(handle) == 0 ? 0 : errno;
}

void PosixDisk::release_lock(int handle) {
  ::close(handle);
}

int PosixDisk::set_dos_attributes(int handle, const std::string& value) {
  return ::fsetxattr(handle, kAttribute, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

int PosixDisk::try_lock(int handle) {
  int err;
  do {
    err = ::flock(handle, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  } while (err == EINTR);
  return err == EAGAIN ? EWOULDBLOCK : err;
}

}  // namespace bultex
