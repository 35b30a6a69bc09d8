// The system calls of the real seam, every one of them (and its two account lookups), in one table
// that a test can swap for a table of its own: an error that no state of a real kernel gives on
// demand (EIO from fsync, ENOMEM from readlinkat, EINTR from a rename) is then taken by the real
// seam inside the test's own process. Each entry has the C library's signature and way of failing
// (-1 and errno); the calls the C library has no wrapper for (openat2, getxattrat, capget) take the
// kernel's.
#pragma once

#include <dirent.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <utility>

namespace bultex::posix {

struct XattrArgs {  // struct xattr_args of getxattrat
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

struct SystemCalls {
  // Names and handles.
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  long (*openat2)(int dir, const char* name, open_how* how, std::size_t size);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  ssize_t (*readlinkat)(int dir, const char* name, char* buffer, std::size_t size);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*access)(const char* path, int mode);
  char* (*getcwd)(char* buffer, std::size_t size);
  DIR* (*fdopendir)(int fd);
  dirent* (*readdir)(DIR* dir);
  void (*rewinddir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // The bytes and the form of an open file.
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
  int (*ppoll)(pollfd* fds, nfds_t count, const timespec* bound, const sigset_t* mask);
  int (*fsync)(int fd);
  int (*sync_file_range)(int fd, off64_t offset, off64_t length, unsigned flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*flock)(int fd, int operation);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  ssize_t (*lgetxattr)(const char* path, const char* name, void* value, std::size_t size);
  long (*getxattrat)(int dir, const char* name, unsigned at_flags, const char* attribute,
                     XattrArgs* args, std::size_t size);  // ENOSYS before Linux 6.13
  // The process.
  uid_t (*geteuid)();
  pid_t (*getpid)();
  mode_t (*umask)(mode_t mask);
  int (*getrlimit)(int resource, rlimit* limit);
  long (*capget)(__user_cap_header_struct* header, __user_cap_data_struct* data);
  ssize_t (*getrandom)(void* buffer, std::size_t size, unsigned flags);
  int (*clock_gettime)(clockid_t clock, timespec* t);
  int (*setgroups)(std::size_t count, const gid_t* groups);
  int (*setresgid)(gid_t real, gid_t effective, gid_t saved);
  int (*setresuid)(uid_t real, uid_t effective, uid_t saved);
  int (*setuid)(uid_t user);
  // The account database (the C library's, not the kernel's: what a root run's user is).
  int (*getpwuid_r)(uid_t user, passwd* entry, char* buffer, std::size_t size, passwd** found);
  int (*getgrouplist)(const char* name, gid_t group, gid_t* groups, int* count);
};

// The C library's and the kernel's own calls.
extern const SystemCalls kRealCalls;

namespace detail {
inline const SystemCalls* calls_in_use = &kRealCalls;
}

// The table in use: the real one, or a test's while it is swapped in.
inline const SystemCalls& sys() {
  return *detail::calls_in_use;
}

// Calls entry of the table in use, again while a signal interrupts it (EINTR): for every call
// that may be interrupted but close, which is never made twice (the handle is gone whatever it
// says), and the lock wait that a stop is to end.
template <class Entry, class... A>
auto again(Entry SystemCalls::*entry, A... args) {
  for (;;) {
    const auto result = (sys().*entry)(args...);
    if (result != -1 || errno != EINTR) return result;
  }
}

// A descriptor with one owner, closed when it goes or is given another.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it, to the object that owns it from now on.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) sys().close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Puts a test's table in use for as long as it lives, the earlier one back after.
class SwappedCalls {
 public:
  explicit SwappedCalls(const SystemCalls& calls) : earlier_(detail::calls_in_use) {
    detail::calls_in_use = &calls;
  }
  ~SwappedCalls() { detail::calls_in_use = earlier_; }
  SwappedCalls(const SwappedCalls&) = delete;
  SwappedCalls& operator=(const SwappedCalls&) = delete;

 private:
  const SystemCalls* earlier_;
};

}  // namespace bultex::posix
