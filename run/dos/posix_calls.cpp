/*
 * Forwards the POSIX seam's system calls to the real system: one constant table whose entries pass
 * their arguments on to libc, or to syscall(2) for openat2, getxattrat and capget. The seam's code
 * names an entry by its member, as open_at does with &SystemCalls::openat, and reads errno when
 * the result is negative, so an entry must leave errno as the call set it. getxattrat alone has a
 * branch, for a build that knows no number for it. Retrying and falling back to another call are
 * left to the callers.
 */
#include "run/dos/posix_calls.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace bultex::posix {

namespace {

// getxattrat(2), Linux 6.13. New system calls have one number on every architecture but alpha.
#if defined(__NR_getxattrat)
constexpr long kGetxattrat = __NR_getxattrat;
#elif defined(__alpha__)
// Reached only where the headers give no number. The negative value makes the table's entry answer
// ENOSYS without entering the kernel, and read_attribute then goes through /proc/self/fd.
constexpr long kGetxattrat = -1;
#else
// Headers older than the running kernel lack the name, yet the call may be there, so the number is
// given here. A kernel that does not know it answers ENOSYS, which read_attribute takes as the
// sign to stop trying.
constexpr long kGetxattrat = 464;
#endif

}  // namespace

// Designated initializers must stand in the order SystemCalls declares its members, so a new entry
// goes in at the same place in both. Failure is not reported alike throughout: getpwuid_r returns
// the error number itself, and readdir gives null both at the end and on an error, so only an
// errno cleared beforehand tells the two apart. The calls that change user or groups stay with the
// libc functions, since glibc applies them to every thread where a raw system call would change
// just the calling one.
const SystemCalls kRealCalls = {
    .openat = [](int dir, const char* name, int flags,
                 mode_t mode) { return ::openat(dir, name, flags, mode); },
    .openat2 = [](int dir, const char* name, open_how* how,
                  std::size_t size) { return ::syscall(SYS_openat2, dir, name, how, size); },
    .close = [](int fd) { return ::close(fd); },
    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .fstatat = [](int dir, const char* name, struct stat* st,
                  int flags) { return ::fstatat(dir, name, st, flags); },
    .readlinkat = [](int dir, const char* name, char* buffer,
                     std::size_t size) { return ::readlinkat(dir, name, buffer, size); },
    .renameat = [](int from_dir, const char* from, int to_dir,
                   const char* to) { return ::renameat(from_dir, from, to_dir, to); },
    .renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                    unsigned flags) { return ::renameat2(from_dir, from, to_dir, to, flags); },
    .linkat = [](int from_dir, const char* from, int to_dir, const char* to,
                 int flags) { return ::linkat(from_dir, from, to_dir, to, flags); },
    .unlinkat = [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
    .access = [](const char* path, int mode) { return ::access(path, mode); },
    .getcwd = [](char* buffer, std::size_t size) { return ::getcwd(buffer, size); },
    .fdopendir = [](int fd) { return ::fdopendir(fd); },
    .readdir = [](DIR* dir) { return ::readdir(dir); },
    .rewinddir = [](DIR* dir) { ::rewinddir(dir); },
    .closedir = [](DIR* dir) { return ::closedir(dir); },
    .read = [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
    .write = [](int fd, const void* buffer, std::size_t size) { return ::write(fd, buffer, size); },
    .poll = [](pollfd* fds, nfds_t count,
               int timeout_ms) { return ::poll(fds, count, timeout_ms); },
    .ppoll = [](pollfd* fds, nfds_t count, const timespec* bound,
                const sigset_t* mask) { return ::ppoll(fds, count, bound, mask); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .sync_file_range = [](int fd, off64_t offset, off64_t length,
                          unsigned flags) { return ::sync_file_range(fd, offset, length, flags); },
    .ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .fchown = [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    .flock = [](int fd, int operation) { return ::flock(fd, operation); },
    .flistxattr = [](int fd, char* names,
                     std::size_t size) { return ::flistxattr(fd, names, size); },
    .fgetxattr = [](int fd, const char* name, void* value,
                    std::size_t size) { return ::fgetxattr(fd, name, value, size); },
    .fsetxattr = [](int fd, const char* name, const void* value, std::size_t size,
                    int flags) { return ::fsetxattr(fd, name, value, size, flags); },
    .lgetxattr = [](const char* path, const char* name, void* value,
                    std::size_t size) { return ::lgetxattr(path, name, value, size); },
    .getxattrat = [](int dir, const char* name, unsigned at_flags, const char* attribute,
                     XattrArgs* args, std::size_t size) -> long {
      // The explicit long return type is needed because this branch returns an int and the other a
      // long, which a lambda cannot deduce together.
      if (kGetxattrat < 0) {
        // Set by hand because no call is made here to set it: read_attribute decides on errno, and
        // a stale value could pass for a real failure.
        errno = ENOSYS;
        return -1;
      }
      // The value's buffer and its length travel inside args, while size is that of the args
      // structure: for a 256-byte buffer args holds 256 and size is sizeof args. The result is the
      // length of the value, or -1 with errno set.
      return ::syscall(kGetxattrat, dir, name, at_flags, attribute, args, size);
    },
    .geteuid = [] { return ::geteuid(); },
    .getpid = [] { return ::getpid(); },
    .umask = [](mode_t mask) { return ::umask(mask); },
    .getrlimit =
        [](int resource, rlimit* limit) {
          // With GNU extensions on, glibc declares the resource as an enumeration in C++, to which
          // an int does not convert by itself.
          return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
        },
    .capget = [](__user_cap_header_struct* header,
                 __user_cap_data_struct* data) { return ::syscall(SYS_capget, header, data); },
    .getrandom = [](void* buffer, std::size_t size,
                    unsigned flags) { return ::getrandom(buffer, size, flags); },
    .clock_gettime = [](clockid_t clock, timespec* t) { return ::clock_gettime(clock, t); },
    .setgroups = [](std::size_t count, const gid_t* groups) { return ::setgroups(count, groups); },
    .setresgid = [](gid_t real, gid_t effective,
                    gid_t saved) { return ::setresgid(real, effective, saved); },
    .setresuid = [](uid_t real, uid_t effective,
                    uid_t saved) { return ::setresuid(real, effective, saved); },
    .setuid = [](uid_t user) { return ::setuid(user); },
    .getpwuid_r = [](uid_t user, passwd* entry, char* buffer, std::size_t size,
                     passwd** found) { return ::getpwuid_r(user, entry, buffer, size, found); },
    .getgrouplist = [](const char* name, gid_t group, gid_t* groups,
                       int* count) { return ::getgrouplist(name, group, groups, count); },
};

}  // namespace bultex::posix
