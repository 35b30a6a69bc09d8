// What the files of the POSIX seam share: a host stat as the services see it, the name of the DOS
// attributes, opening at a directory, and the judge of an entry.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "run/dos/disk.h"
#include "run/dos/path_resolver.h"
#include "run/dos/posix_calls.h"

namespace bultex::posix {

constexpr const char* kAttribute = "user.DOSATTRIB";

inline HostKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::regular;
  if (S_ISDIR(mode)) return HostKind::directory;
  if (S_ISLNK(mode)) return HostKind::link;
  return HostKind::other;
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
}

// A name may turn into a link between the walk and the call that uses it; the call (made with
// O_NOFOLLOW) then fails with ELOOP and the name is looked at again, this many times at most.
constexpr int kTries = PathResolver::kMaxLinks;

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

// In a directory that others may write, may the entry name be replaced or removed? 0, ENOENT
// when it is missing, EACCES when it belongs to a stranger. A stranger cannot swap an entry of
// ours for one of theirs in a sticky directory, so the answer holds for the call that follows.
inline int judge_entry(const WalkPlace& p) {
  struct stat dir_st {};
  struct stat st {};
  if (again(&SystemCalls::fstat, p.dir->fd(), &dir_st) != 0) return errno;
  if (again(&SystemCalls::fstatat, p.dir->fd(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return entry_trusted(dir_st, st) ? 0 : EACCES;
}

}  // namespace bultex::posix
