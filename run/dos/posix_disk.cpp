#include "run/dos/posix_disk.h"

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace bultex {

namespace {

HostKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::regular;
  if (S_ISDIR(mode)) return HostKind::directory;
  return HostKind::other;
}

}  // namespace

int PosixDisk::stat(const std::string& path, HostStat& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out.kind = kind_of(st.st_mode);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.owner_write = (st.st_mode & S_IWUSR) != 0;
  out.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  return 0;
}

int PosixDisk::set_permissions(int handle, uint32_t permissions) {
  return ::fchmod(handle, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int PosixDisk::is_symlink(const std::string& path, bool& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  out = S_ISLNK(st.st_mode);
  return 0;
}

int PosixDisk::real_path(const std::string& path, std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return errno;
  out = resolved.get();
  return 0;
}

int PosixDisk::list(const std::string& dir, std::string& names) {
  names.clear();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return errno;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(d);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.append(name);
    names.push_back('\0');
  }
  const int err = errno;
  ::closedir(d);
  return err;
}

int PosixDisk::dos_attributes(const std::string& path, std::string& out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::getxattr(path.c_str(), "user.DOSATTRIB", nullptr, 0);
    if (size < 0) return errno;
    out.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: the value grew meanwhile; ask again
  }
  return ERANGE;
}

int PosixDisk::open(const std::string& path, HostOpen how, int& handle) {
  // O_NONBLOCK so that a FIFO never holds the run; it is cleared again once the file is open.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (how) {
    case HostOpen::read:
      flags |= O_RDONLY;
      break;
    case HostOpen::write_truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case HostOpen::create_exclusive:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  handle = fd;
  return 0;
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

int PosixDisk::close(int handle) {
  return ::close(handle) == 0 ? 0 : errno;
}

int PosixDisk::exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int PosixDisk::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int PosixDisk::unlink(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int PosixDisk::working_directory(std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return errno;
  out = cwd.get();
  return 0;
}

int PosixDisk::lock(const std::string& dir, bool wait, int& handle) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    const int err = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    return err;
  }
  handle = fd;
  return 0;
}

void PosixDisk::release_lock(int handle) {
  ::close(handle);
}

int PosixDisk::directory_times(const std::string& dir, DirTimes& out) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return errno;
  const auto ns = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
  };
  out.modified_ns = ns(st.st_mtim);
  out.changed_ns = ns(st.st_ctim);
  out.now_ns = ns(now);
  return 0;
}

}  // namespace bultex
