#include "run/dos/posix_disk.h"

#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "run/dos/protected_walk.h"

namespace bultex {

namespace {

// A name may turn into a link between the walk and the call that uses it; the call (made with
// O_NOFOLLOW) then fails with ELOOP and the name is looked at again, this many times at most.
constexpr int kTries = ProtectedWalk::kMaxLinks;

HostKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::regular;
  if (S_ISDIR(mode)) return HostKind::directory;
  return HostKind::other;
}

void fill(HostStat& out, const struct stat& st) {
  out.kind = kind_of(st.st_mode);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  out.owner_write = (st.st_mode & S_IWUSR) != 0;
  out.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  out.owner = static_cast<uint32_t>(st.st_uid);
  out.group = static_cast<uint32_t>(st.st_gid);
}

int open_at(int dir, const char* name, int flags, int& fd, mode_t mode = 0) {
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

std::string proc_path(int fd, const std::string& name = {}) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!name.empty()) path += "/" + name;
  return path;
}

constexpr const char* kAttribute = "user.DOSATTRIB";

// getxattrat(2), Linux 6.13: an attribute of an entry named by its directory's descriptor. New
// system calls have one number on every architecture but alpha.
#if defined(__NR_getxattrat)
constexpr long kGetxattrat = __NR_getxattrat;
#elif defined(__alpha__)
constexpr long kGetxattrat = -1;
#else
constexpr long kGetxattrat = 464;
#endif
struct XattrArgs {  // struct xattr_args
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};

// The attribute of name in dir, not following name: by getxattrat where the kernel has it (have
// says, and is cleared when it has not), else through /proc/self/fd. ENOENT for an existing
// name: no /proc.
ssize_t read_attribute(int dir, const std::string& name, char* value, std::size_t size,
                       bool& have) {
  if (have && kGetxattrat >= 0) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    const long n = ::syscall(kGetxattrat, dir, name.c_str(), AT_SYMLINK_NOFOLLOW, kAttribute, &args,
                             sizeof args);
    if (n >= 0) return n;
    if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a seccomp filter's refusal
    have = false;
  }
  return ::lgetxattr(proc_path(dir, name).c_str(), kAttribute, value, size);
}

// In a directory that others may write, may the entry name be replaced or removed? 0, ENOENT
// when it is missing, EACCES when it belongs to a stranger. A stranger cannot swap an entry of
// ours for one of theirs in a sticky directory, so the answer holds for the call that follows.
int judge_entry(const WalkPlace& p) {
  struct stat dir_st {};
  struct stat st {};
  if (::fstat(p.dir->fd(), &dir_st) != 0) return errno;
  if (::fstatat(p.dir->fd(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return entry_trusted(dir_st, st) ? 0 : EACCES;
}

// Finishes opening an existing file for writing in place: judged on its descriptor first (dir_st
// null: the directory could not be looked at, so only a file of the running user's passes),
// then cut to length. Closes fd on failure.
int write_in_place(int fd, const struct stat* dir_st) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  const bool trusted = dir_st ? entry_trusted(*dir_st, st) : st.st_uid == ::geteuid();
  if (!trusted) {
    ::close(fd);
    return dir_st ? EACCES : EMFILE;
  }
  if (S_ISREG(st.st_mode)) {
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
  } else {
    // Only regular files are written in place: a FIFO or a device swapped in after the checks
    // could hold the run for good.
    ::close(fd);
    return EACCES;
  }
  return 0;
}

// Opens a file with a scarce walk: the whole path in one step, no link on it.
int open_scarce(const std::string& path, HostOpen how, int& handle) {
  const int base = O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  int err = 0;
  for (int tries = 0; tries < kTries; ++tries) {
    switch (how) {
      case HostOpen::read:
        err = ProtectedWalk::open_without_links(path, base | O_RDONLY, 0, fd);
        break;
      case HostOpen::create_exclusive:
        err = ProtectedWalk::open_without_links(path, base | O_WRONLY | O_CREAT | O_EXCL, 0600, fd);
        break;
      case HostOpen::write_truncate:
        err = ProtectedWalk::open_without_links(path, base | O_WRONLY, 0, fd);
        if (err == 0) {
          err = write_in_place(fd, nullptr);
        } else if (err == ENOENT) {
          err =
              ProtectedWalk::open_without_links(path, base | O_WRONLY | O_CREAT | O_EXCL, 0666, fd);
          if (err == EEXIST) continue;
        }
        break;
    }
    break;
  }
  if (err == ELOOP || err == ENOSYS || err == EXDEV || err == EAGAIN) return EMFILE;
  if (err == 0) handle = fd;
  return err;
}

}  // namespace

PosixDisk::PosixDisk() : walk_(std::make_unique<ProtectedWalk>()) {
  const mode_t mask = ::umask(0);  // the only way to read it; put back at once
  ::umask(mask);
  new_file_permissions_ = static_cast<uint32_t>(0666 & ~mask);
}

PosixDisk::~PosixDisk() = default;

// A call that ran out of descriptors runs again without the kept directories, and then with a
// scarce walk, so that the walk never takes a handle the services would have had: a file whose
// path holds no link opens with as few free handles as it would without the walk.
template <class Call>
int again_if_out_of_handles(ProtectedWalk& walk, Call call) {
  int err = call();
  for (int round = 0; round < 2 && (err == EMFILE || err == ENFILE); ++round) {
    walk.forget();
    walk.set_scarce(round == 1);
    err = call();
  }
  if (walk.scarce()) {
    walk.set_scarce(false);
    walk.forget();
  }
  return err;
}

int PosixDisk::stat(const std::string& path, HostStat& out) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->locate(path, true, p)) return err;
    if (!p.exists) return ENOENT;
    fill(out, p.st);
    return 0;
  });
}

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

int PosixDisk::is_symlink(const std::string& path, bool& out) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->locate(path, false, p)) return err;
    if (!p.exists) return ENOENT;
    out = S_ISLNK(p.st.st_mode);
    return 0;
  });
}

int PosixDisk::real_path(const std::string& path, std::string& out) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->locate(path, true, p)) return err;
    if (!p.exists) return ENOENT;
    out = p.dir->path();
    if (p.name != ".") {
      if (out.back() != '/') out.push_back('/');
      out += p.name;
    }
    return 0;
  });
}

namespace {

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
  return again_if_out_of_handles(*walk_, [&] {
    int fd = -1;
    if (const int err = walk_->open_directory(dir, O_RDONLY | O_DIRECTORY, 0, fd)) return err;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(d);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.append(name);
      names.push_back('\0');
      kinds.push_back(entry_kind(entry->d_type));
    }
    const int err = errno;
    ::closedir(d);
    return err;
  });
}

int PosixDisk::dos_attributes(const std::string& path, std::string& out) {
  return again_if_out_of_handles(*walk_, [&]() -> int {
    WalkPlace p;
    if (!walk_->recall(path, p)) {
      if (const int err = walk_->locate(path, true, p)) return err;
      if (!p.exists) return ENOENT;
    }
    // The entry the walk reached, or the one the stat just before reached: if that has been
    // swapped for a link since, the link's own attributes are read, and a link has none.
    return attributes_at(p, out);
  });
}

int PosixDisk::entry_attributes(const std::string& path, std::string& out) {
  return again_if_out_of_handles(*walk_, [&]() -> int {
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    if (p.name == ".") return EISDIR;
    return attributes_at(p, out);
  });
}

// The attribute of p.name in p.dir itself, no link followed.
int PosixDisk::attributes_at(const WalkPlace& p, std::string& out) {
  int fd = -1;  // where there is no /proc: the file itself, opened
  auto get = [&](char* value, std::size_t size) -> ssize_t {
    if (fd >= 0) return ::fgetxattr(fd, kAttribute, value, size);
    const ssize_t n = read_attribute(p.dir->fd(), p.name, value, size, getxattrat_);
    if (n >= 0 || errno != ENOENT) return n;
    const int err = open_at(p.dir->fd(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, fd);
    if (err) {
      errno = err;
      return -1;
    }
    return ::fgetxattr(fd, kAttribute, value, size);
  };
  int err = ERANGE;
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
  if (fd >= 0) ::close(fd);
  return err;
}

int PosixDisk::open(const std::string& path, HostOpen how, int& handle) {
  // O_NONBLOCK so that a FIFO never holds the run, neither when it is opened nor when it is read.
  // O_NOFOLLOW everywhere: a link where the walk saw none is looked at (and judged) again.
  return again_if_out_of_handles(*walk_, [&] {
    if (walk_->scarce()) return open_scarce(path, how, handle);
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    const int base = O_NOFOLLOW | O_NONBLOCK;
    for (int tries = 0; tries < kTries; ++tries) {
      int fd = -1;
      if (how == HostOpen::create_exclusive) {
        const int err =
            open_at(p.dir->fd(), p.name.c_str(), base | O_WRONLY | O_CREAT | O_EXCL, fd, 0600);
        if (err == 0) handle = fd;
        return err;
      }
      int err = open_at(p.dir->fd(), p.name.c_str(),
                        base | (how == HostOpen::read ? O_RDONLY : O_WRONLY), fd);
      if (err == ELOOP) {
        if (const int e = walk_->follow_from(p)) return e;
        if (!p.exists && how == HostOpen::read) return ENOENT;
        continue;
      }
      if (err == ENOENT && how == HostOpen::write_truncate) {
        // A new file: made here and now, so that nobody else's can be opened in its place.
        err = open_at(p.dir->fd(), p.name.c_str(), base | O_WRONLY | O_CREAT | O_EXCL, fd, 0666);
        if (err == EEXIST) continue;
      } else if (err == 0 && how == HostOpen::write_truncate) {
        struct stat dir_st {};
        if (::fstat(p.dir->fd(), &dir_st) != 0) {
          err = errno;
          ::close(fd);
          return err;
        }
        err = write_in_place(fd, &dir_st);
      }
      if (err == 0) handle = fd;
      return err;
    }
    return ELOOP;
  });
}

int PosixDisk::open_unnamed(const std::string& dir, int& handle) {
  return again_if_out_of_handles(*walk_, [&] {
    int fd = -1;
    if (const int err = walk_->open_directory(dir, O_TMPFILE | O_WRONLY, 0600, fd)) return err;
    handle = fd;
    return 0;
  });
}

int PosixDisk::link_unnamed(int handle, const std::string& path) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    const std::string from = proc_path(handle);
    if (::linkat(AT_FDCWD, from.c_str(), p.dir->fd(), p.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
    // No /proc: the descriptor itself, which needs CAP_DAC_READ_SEARCH.
    return ::linkat(handle, "", p.dir->fd(), p.name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  });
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

int PosixDisk::exchange(const std::string& a, const std::string& b) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace one;
    WalkPlace two;
    if (const int err = walk_->parent(a, one)) return err;
    if (const int err = walk_->parent(b, two)) return err;
    if (const int err = judge_entry(one)) return err;
    if (const int err = judge_entry(two)) return err;
    return ::renameat2(one.dir->fd(), one.name.c_str(), two.dir->fd(), two.name.c_str(),
                       RENAME_EXCHANGE) == 0
               ? 0
               : errno;
  });
}

int PosixDisk::rename(const std::string& from, const std::string& to) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace source;
    WalkPlace target;
    if (const int err = walk_->parent(from, source)) return err;
    if (const int err = walk_->parent(to, target)) return err;
    if (const int err = judge_entry(source)) return err;
    for (int tries = 0; tries < kTries; ++tries) {
      const int judged = judge_entry(target);
      if (judged != 0 && judged != ENOENT) return judged;
      // Onto a missing name, nothing may be replaced that appeared since it was looked at.
      const unsigned flags = judged == ENOENT ? RENAME_NOREPLACE : 0;
      if (::renameat2(source.dir->fd(), source.name.c_str(), target.dir->fd(), target.name.c_str(),
                      flags) == 0) {
        return 0;
      }
      if (errno == EEXIST && flags != 0) continue;
      if (errno != EINVAL || flags == 0) return errno;
      // A file system that cannot refuse to replace: a plain rename.
      return ::renameat(source.dir->fd(), source.name.c_str(), target.dir->fd(),
                        target.name.c_str()) == 0
                 ? 0
                 : errno;
    }
    return EEXIST;
  });
}

int PosixDisk::may_replace(const std::string& path) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    return judge_entry(p);
  });
}

int PosixDisk::unlink(const std::string& path) {
  return again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int err = walk_->parent(path, p)) return err;
    if (const int err = judge_entry(p)) return err;
    return ::unlinkat(p.dir->fd(), p.name.c_str(), 0) == 0 ? 0 : errno;
  });
}

int PosixDisk::sync_directory(const std::string& dir) {
  return again_if_out_of_handles(*walk_, [&] {
    int fd = -1;
    if (const int err = walk_->open_directory(dir, O_RDONLY | O_DIRECTORY, 0, fd)) return err;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  });
}

int PosixDisk::working_directory(std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return errno;
  out = cwd.get();
  return 0;
}

int PosixDisk::lock(const std::string& dir, bool wait, int& handle) {
  int fd = -1;
  const int err = again_if_out_of_handles(*walk_, [&] {
    // A directory that may be entered but not listed cannot be locked (flock needs a descriptor
    // opened for reading): no locks here. A link refused on the way stays EACCES.
    WalkPlace p;
    if (!walk_->scarce()) {
      if (const int e = walk_->directory(dir, p)) return e;
    }
    const int opened = walk_->open_directory(dir, O_RDONLY | O_DIRECTORY, 0, fd);
    return opened == EACCES ? ENOLCK : opened;
  });
  if (err) return err;
  // A wait blocks in the kernel's queue (and ends with EINTR when a signal arrives), so the
  // lock is taken the moment the other run lets it go.
  if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    const int e = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    return e;
  }
  handle = fd;
  return 0;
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

int PosixDisk::directory_times(const std::string& dir, DirTimes& out) {
  struct stat st {};
  const int err = again_if_out_of_handles(*walk_, [&] {
    WalkPlace p;
    if (const int e = walk_->locate(dir, true, p)) return e;
    if (!p.exists) return ENOENT;
    st = p.st;
    return 0;
  });
  if (err) return err;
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
