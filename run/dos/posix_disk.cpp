#include "run/dos/posix_disk.h"
#include "run/dos/posix_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "run/dos/host_path.h"
#include "run/dos/path_resolver.h"
#include "run/dos/posix_at.h"

namespace bultex {

using posix::fill;
using posix::kTries;

PosixDisk::PosixDisk(const std::vector<std::string>& roots)
    : roots_(roots), paths_(std::make_unique<PathResolver>(roots)) {
  const mode_t mask = posix::sys().umask(0);  // the only way to read it; put back at once
  posix::sys().umask(mask);
  new_file_permissions_ = static_cast<uint32_t>(0666 & ~mask);
}

PosixDisk::~PosixDisk() = default;

int PosixDisk::stat(const std::string& path, HostStat& out) {
  return paths_->at(path, Reach::target, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    fill(out, p.st);
    paths_->hold_reached(path, p);
    return 0;
  });
}

int PosixDisk::look(const std::string& path, HostStat& out) {
  return paths_->at(path, Reach::entry, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    fill(out, p.st);
    return 0;
  });
}

int PosixDisk::real_path(const std::string& path, std::string& out) {
  return paths_->at(path, Reach::target, [&](const WalkPlace& p) {
    out = p.dir->path();
    if (p.name != ".") append_host_path(out, p.name);
    return p.exists ? 0 : ENOENT;
  });
}

namespace {

// In a directory that others may write, may the entry name be replaced or removed? 0, ENOENT
// when it is missing, EACCES when it belongs to a stranger. A stranger cannot swap an entry of
// ours for one of theirs in a sticky directory, so the answer holds for the call that follows.
int judge_entry(const WalkPlace& p, uint32_t user) {
  struct stat dir_st {};
  struct stat st {};
  if (posix::again(&posix::SystemCalls::fstat, p.dir->fd(), &dir_st) != 0) return errno;
  if (posix::again(&posix::SystemCalls::fstatat, p.dir->fd(), p.name.c_str(), &st,
                   AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return entry_trusted(dir_st, st, user) ? 0 : EACCES;
}

EntryKind entry_kind(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::regular;
    case DT_DIR:
      return EntryKind::directory;
    case DT_LNK:
      return EntryKind::link;
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

}  // namespace

int PosixDisk::list(const std::string& dir, std::string& names, std::vector<EntryKind>& kinds) {
  names.clear();
  kinds.clear();
  if (const int err = paths_->hold(dir)) return err;
  int fd = -1;
  if (const int err = paths_->open_directory(dir, O_RDONLY | O_DIRECTORY, 0, fd)) return err;
  DIR* d = posix::sys().fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    posix::sys().close(fd);
    return err;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = posix::sys().readdir(d);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.append(name);
    names.push_back('\0');
    kinds.push_back(entry_kind(entry->d_type));
  }
  const int err = errno;
  posix::sys().closedir(d);
  return err;
}

int PosixDisk::exchange(const std::string& a, const std::string& b) {
  return paths_->at(a, b, [&](const WalkPlace& one, const WalkPlace& two) {
    if (const int err = judge_entry(one, paths_->user())) return err;
    if (const int err = judge_entry(two, paths_->user())) return err;
    return posix::again(&posix::SystemCalls::renameat2, one.dir->fd(), one.name.c_str(),
                        two.dir->fd(), two.name.c_str(), RENAME_EXCHANGE) == 0
               ? 0
               : errno;
  });
}

int PosixDisk::link(const std::string& from, const std::string& to) {
  return paths_->at(from, to, [&](const WalkPlace& source, const WalkPlace& target) {
    if (const int err = judge_entry(source, paths_->user())) return err;
    return posix::again(&posix::SystemCalls::linkat, source.dir->fd(), source.name.c_str(),
                        target.dir->fd(), target.name.c_str(), 0) == 0
               ? 0
               : errno;
  });
}

int PosixDisk::rename(const std::string& from, const std::string& to) {
  return paths_->at(from, to, [&](const WalkPlace& source, const WalkPlace& target) {
    if (const int err = judge_entry(source, paths_->user())) return err;
    for (int tries = 0; tries < kTries; ++tries) {
      const int judged = judge_entry(target, paths_->user());
      if (judged != 0 && judged != ENOENT) return judged;
      // Onto a missing name, nothing may be replaced that appeared since it was looked at.
      const unsigned flags = judged == ENOENT ? RENAME_NOREPLACE : 0;
      if (posix::again(&posix::SystemCalls::renameat2, source.dir->fd(), source.name.c_str(),
                       target.dir->fd(), target.name.c_str(), flags) == 0) {
        return 0;
      }
      if (errno == EEXIST && flags != 0) continue;
      if (errno != EINVAL || flags == 0) return errno;
      // A file system that cannot refuse to replace: a plain rename.
      return posix::again(&posix::SystemCalls::renameat, source.dir->fd(), source.name.c_str(),
                          target.dir->fd(), target.name.c_str()) == 0
                 ? 0
                 : errno;
    }
    return EEXIST;
  });
}

namespace {

// Whether the process may override the owner of a file it does not own (CAP_FOWNER): what lets
// root rename over or remove anybody's entry in a sticky directory. A root without it (a
// service whose capabilities are taken away) is bound like any other user.
bool overrides_owners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (posix::sys().capget(&header, data) != 0) return false;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

}  // namespace

int PosixDisk::may_replace(const std::string& path) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    if (const int err = judge_entry(p, paths_->user())) return err;
    struct stat dir_st {};
    struct stat st {};
    if (posix::again(&posix::SystemCalls::fstat, p.dir->fd(), &dir_st) != 0) return errno;
    if (posix::again(&posix::SystemCalls::fstatat, p.dir->fd(), p.name.c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) != 0)
      return errno;
    const uid_t me = paths_->user();
    const bool bound = (dir_st.st_mode & S_ISVTX) != 0 && st.st_uid != me && dir_st.st_uid != me;
    return bound && !overrides_owners() ? EPERM : 0;
  });
}

uint32_t PosixDisk::user() {
  return paths_->user();
}

uint64_t PosixDisk::random_number() {
  uint64_t n = 0;
  for (;;) {
    const ssize_t got = posix::sys().getrandom(&n, sizeof n, 0);
    if (got == static_cast<ssize_t>(sizeof n)) return n;
    if (got < 0 && errno != EINTR) break;
  }
  // No getrandom (a kernel before 3.17, a filter that refuses it): the clock's nanoseconds and
  // the process, mixed, which a stranger cannot read off beforehand either.
  timespec t{};
  posix::sys().clock_gettime(CLOCK_MONOTONIC, &t);
  n = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 30) ^
      (static_cast<uint64_t>(posix::sys().getpid()) << 42) ^ reinterpret_cast<uintptr_t>(&n);
  n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9ULL;  // splitmix64's finish
  n = (n ^ (n >> 27)) * 0x94d049bb133111ebULL;
  return n ^ (n >> 31);
}

int PosixDisk::unlink(const std::string& path) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    if (const int err = judge_entry(p, paths_->user())) return err;
    return posix::again(&posix::SystemCalls::unlinkat, p.dir->fd(), p.name.c_str(), 0) == 0 ? 0
                                                                                            : errno;
  });
}

int PosixDisk::sync_directory(const std::string& dir) {
  int fd = -1;
  if (const int err = paths_->open_directory(dir, O_RDONLY | O_DIRECTORY, 0, fd)) return err;
  const int err = posix::again(&posix::SystemCalls::fsync, fd) == 0 ? 0 : errno;
  posix::sys().close(fd);
  return err;
}

int PosixDisk::working_directory(std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> cwd(posix::sys().getcwd(nullptr, 0), &std::free);
  if (!cwd) return errno;
  out = cwd.get();
  return 0;
}

int PosixDisk::directory_times(const std::string& dir, DirTimes& out) {
  paths_->hold(dir);  // what could not be held is resolved below, and its error given there
  struct stat st {};
  const int err = paths_->at(dir, Reach::target, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    st = p.st;
    return 0;
  });
  if (err) return err;
  timespec now{};
  if (posix::sys().clock_gettime(CLOCK_REALTIME, &now) != 0) return errno;
  const auto ns = [](const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
  };
  out.modified_ns = ns(st.st_mtim);
  out.changed_ns = ns(st.st_ctim);
  out.now_ns = ns(now);
  return 0;
}

}  // namespace bultex
