// What the files of the POSIX seam share for their calls at a directory's descriptor: opening
// there, a file's path through /proc, the stat of an entry as the services see it, the name of the
// DOS attributes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "run/dos/host.h"
#include "run/dos/posix_calls.h"

namespace bultex::posix {

constexpr const char* kAttribute = "user.DOSATTRIB";

inline HostKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::regular;
  if (S_ISDIR(mode)) return HostKind::directory;
  if (S_ISLNK(mode)) return HostKind::link;
  return HostKind::other;
}

inline int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

inline void fill(HostStat& out, const struct stat& st) {
  out.kind = kind_of(st.st_mode);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.owner_write = (st.st_mode & S_IWUSR) != 0;
  out.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  out.owner = static_cast<uint32_t>(st.st_uid);
  out.group = static_cast<uint32_t>(st.st_gid);
  out.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  out.modified_ns = nanoseconds(st.st_mtim);
  out.changed_ns = nanoseconds(st.st_ctim);
}

// A name may turn into a link between the walk and the call that uses it; the call (made with
// O_NOFOLLOW) then fails with ELOOP and the name is looked at again, this many times at most (as
// many as the links one resolution follows).
constexpr int kTries = 40;

// openat(2) at a directory's descriptor, never inherited by a child nor taking a terminal as the
// controlling one. 0 or the errno.
inline int open_at(int dir, const char* name, int flags, int& fd, mode_t mode = 0) {
  fd = again(&SystemCalls::openat, dir, name, flags | O_CLOEXEC | O_NOCTTY, mode);
  return fd < 0 ? errno : 0;
}

inline std::string proc_path(int fd, const std::string& name = {}) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) path += "/" + name;
  return path;
}

}  // namespace bultex::posix
