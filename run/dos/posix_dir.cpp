// The real host's held directories: their entries, looked at, listed, renamed, linked and
// removed, one call at the directory's descriptor each.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_host.h"

namespace bultex {

using Calls = posix::SystemCalls;

namespace {

// Some file systems fill in no type, so unknown is kept apart from other: it means the type has
// yet to be asked for, not that it is a special file.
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

// Every entry of d from where it stands, but "." and "..".
int read_entries(DIR* d, std::string& names, std::vector<EntryKind>& kinds) {
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call makes the value returned below 0 for a complete listing.
    errno = 0;
    const dirent* entry = posix::sys().readdir(d);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.append(name);
    // The names lie end to end, each closed by a NUL, with one kind per name in the same order:
    // entries "a" and "bc" give "a\0bc\0" and two kinds.
    names.push_back('\0');
    kinds.push_back(entry_kind(entry->d_type));
  }
  return errno;
}

int result(int n) {
  return n == 0 ? 0 : errno;
}

}  // namespace

PosixDir::~PosixDir() {
  if (listing_ != nullptr) {
    posix::sys().closedir(listing_);  // and fd_ with it
  } else if (owned_) {
    posix::sys().close(fd_);
  }
}

int PosixDir::stat(HostStat& out) {
  struct stat st {};
  // AT_FDCWD is a marker and not an open descriptor, so fstat would fail on it with EBADF; that
  // directory is asked for by name instead.
  const int n = fd_ == AT_FDCWD ? posix::again(&Calls::fstatat, fd_, itself(), &st, 0)
                                : posix::again(&Calls::fstat, fd_, &st);
  if (n != 0) return errno;
  posix::fill(out, st);
  return 0;
}

int PosixDir::look(const std::string& name, HostStat& out) {
  struct stat st {};
  if (posix::again(&Calls::fstatat, fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  posix::fill(out, st);
  return 0;
}

int PosixDir::read_link(const std::string& name, std::string& target, HostStat& link) {
  // The link itself held, so that its stat and its target are of the one entry.
  int fd = -1;
  if (const int err = posix::open_at(fd_, name.c_str(), O_PATH | O_NOFOLLOW, fd)) return err;
  const posix::Fd held(fd);
  struct stat st {};
  if (posix::again(&Calls::fstat, fd, &st) != 0) return errno;
  // The entry is there but is not a link.
  if (!S_ISLNK(st.st_mode)) return EAGAIN;
  std::string buffer(PATH_MAX, '\0');
  // The empty name makes readlinkat read the link that fd itself holds, whatever stands at the
  // name by now.
  const ssize_t n = posix::again(&Calls::readlinkat, fd, "", buffer.data(), buffer.size());
  if (n < 0) return errno;
  // readlinkat cuts a long target short without an error, so a full buffer may hold only part of
  // one: with a PATH_MAX of 4096, 4095 bytes are accepted and 4096 refused.
  if (n >= PATH_MAX) return ENAMETOOLONG;
  if (n == 0) return ENOENT;
  buffer.resize(static_cast<std::size_t>(n));
  target = std::move(buffer);
  posix::fill(link, st);
  return 0;
}

int PosixDir::list(std::string& names, std::vector<EntryKind>& kinds) {
  names.clear();
  kinds.clear();
  if (how_ == DirOpen::read) {
    // The directory's own descriptor, read again from the start at each listing.
    if (listing_ != nullptr) {
      // The stream still stands where the last listing stopped, so without this a second listing
      // would come out empty.
      posix::sys().rewinddir(listing_);
    } else if ((listing_ = posix::sys().fdopendir(fd_)) == nullptr) {
      return errno;
    }
    return read_entries(listing_, names, kinds);
  }
  int fd = -1;
  if (const int err = posix::open_at(fd_, itself(), O_RDONLY | O_DIRECTORY, fd)) return err;
  DIR* d = posix::sys().fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    // A failed fdopendir leaves fd with the caller. errno is saved first, since close may change
    // it.
    posix::sys().close(fd);
    return err;
  }
  const int err = read_entries(d, names, kinds);
  posix::sys().closedir(d);
  return err;
}

int PosixDir::rename(const std::string& name, HostDir& to, const std::string& to_name, Rename how) {
  // The cast is unchecked: to must be a PosixDir.
  const int to_fd = static_cast<PosixDir&>(to).fd_;
  switch (how) {
    case Rename::replace:
      return result(posix::again(&Calls::renameat, fd_, name.c_str(), to_fd, to_name.c_str()));
    case Rename::no_replace:
      return result(posix::again(&Calls::renameat2, fd_, name.c_str(), to_fd, to_name.c_str(),
                                 RENAME_NOREPLACE));
    case Rename::exchange:
      return result(posix::again(&Calls::renameat2, fd_, name.c_str(), to_fd, to_name.c_str(),
                                 RENAME_EXCHANGE));
  }
  return EINVAL;
}

int PosixDir::link(const std::string& name, HostDir& to, const std::string& to_name) {
  const int to_fd = static_cast<PosixDir&>(to).fd_;
  return result(posix::again(&Calls::linkat, fd_, name.c_str(), to_fd, to_name.c_str(), 0));
}

int PosixDir::link_file(HostFile& file, const std::string& name) {
  const int fd = static_cast<PosixFile&>(file).fd();
  const std::string from = posix::proc_path(fd);
  // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes linkat go through it,
  // which is how a file opened without a name gets one.
  if (posix::again(&Calls::linkat, AT_FDCWD, from.c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) ==
      0) {
    return 0;
  }
  const int err = errno;
  // ENOENT can also come from the target directory, for instance one already removed, so the
  // fallback is tried only if /proc/self/fd cannot be reached. err is saved because access
  // overwrites errno.
  if (err != ENOENT || posix::again(&Calls::access, "/proc/self/fd", F_OK) == 0) return err;
  // No /proc: the descriptor itself, which needs CAP_DAC_READ_SEARCH.
  return result(posix::again(&Calls::linkat, fd, "", fd_, name.c_str(), AT_EMPTY_PATH));
}

// Without AT_REMOVEDIR a directory at the name is refused, and a link is removed itself, not its
// target.
int PosixDir::unlink(const std::string& name) {
  return result(posix::again(&Calls::unlinkat, fd_, name.c_str(), 0));
}

int PosixDir::sync() {
  return result(posix::again(&Calls::fsync, fd_));
}

}  // namespace bultex
