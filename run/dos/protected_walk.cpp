#include "run/dos/protected_walk.h"

#include "run/dos/host_path.h"
#include "run/dos/walk_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

namespace bultex {

using walk_paths::open_at;
using walk_paths::open_path;
using walk_paths::parent_path;
using walk_paths::split;

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

bool entry_trusted(const struct stat& dir, const struct stat& entry) {
  const bool shared_sticky =
      (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared_sticky || entry.st_uid == ::geteuid() || entry.st_uid == dir.st_uid;
}

int ProtectedWalk::start(const std::string& path, std::deque<std::string>& dirs,
                         std::string& last) {
  if (path.empty()) return ENOENT;
  std::string full = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno;
    full = join_host_path(cwd, path);
  }
  bool names_directory = false;
  dirs = split(full, names_directory);
  if (names_directory) {
    last.assign(1, '.');  // not = ".": g++ 12 -O3 sees a false overlap there (-Wrestrict)
  } else {
    last = std::move(dirs.back());
    dirs.pop_back();
  }
  return 0;
}

// Resolves the directory the components dirs name from the root, starting from the longest
// leading part of them that is kept, and keeps the result by its name and by its real path.
int ProtectedWalk::reach(const std::deque<std::string>& dirs, SharedDirectory& cur, int& links) {
  if (scarce_) return reach_scarce(dirs, cur);
  std::string key;
  for (const std::string& d : dirs) key += "/" + d;
  if (key.empty()) return root(cur);
  if (const auto it = kept_.find(key); it != kept_.end()) {
    cur = it->second;
    return 0;
  }
  std::size_t have = dirs.size();
  std::string_view prefix = key;
  bool found = false;
  while (have > 1) {
    --have;
    prefix = prefix.substr(0, prefix.rfind('/'));
    if (const auto it = kept_.find(prefix); it != kept_.end()) {
      cur = it->second;
      found = true;
      break;
    }
  }
  if (!found) {
    have = 0;
    if (const int err = root(cur)) return err;
  }
  if (const int err =
          walk(std::deque<std::string>(dirs.begin() + static_cast<long>(have), dirs.end()), cur,
               links)) {
    return err;
  }
  keep(key, cur);
  keep(cur->path(), cur);
  return 0;
}

// Reads the link name names in dir after judging it on its own descriptor. ENOENT: the name
// is gone; EAGAIN: it is no link any more (it was swapped meanwhile; look again).
int ProtectedWalk::read_link(const Directory& dir, const std::string& name, std::string& target) {
  int fd = -1;
  if (const int err = open_path(dir.fd(), name.c_str(), O_NOFOLLOW, fd)) return err;
  const Directory link(fd, {});  // only to close it
  struct stat link_st {};
  struct stat dir_st {};
  if (::fstat(fd, &link_st) != 0 || ::fstat(dir.fd(), &dir_st) != 0) return errno;
  if (!S_ISLNK(link_st.st_mode)) return EAGAIN;
  if (!entry_trusted(dir_st, link_st)) return EACCES;
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(fd, "", buffer, sizeof buffer);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
  if (n == 0) return ENOENT;  // an empty link leads nowhere
  target.assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

// Walks every component of todo as a directory from cur, splicing in the targets of the links
// it meets.
int ProtectedWalk::walk(std::deque<std::string> todo, SharedDirectory& cur, int& links) {
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (cur->path() == "/") continue;  // the root is its own parent
      int fd = -1;
      if (const int err = open_path(cur->fd(), "..", O_DIRECTORY, fd)) return err;
      cur = std::make_shared<const Directory>(fd, parent_path(cur->path()));
      continue;
    }
    int fd = -1;
    if (const int err = open_path(cur->fd(), part.c_str(), O_NOFOLLOW, fd)) return err;
    auto next = std::make_shared<const Directory>(fd, join_host_path(cur->path(), part));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      next.reset();
      if (++links > kMaxLinks) return ELOOP;
      std::string target;
      const int err = read_link(*cur, part, target);
      if (err == EAGAIN) {
        todo.push_front(part);  // swapped meanwhile: look at it again
        continue;
      }
      if (err) return err;
      bool names_directory = false;
      std::deque<std::string> spliced = split(target, names_directory);
      todo.insert(todo.begin(), spliced.begin(), spliced.end());
      if (target[0] == '/') {
        if (const int e = root(cur)) return e;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    cur = std::move(next);
  }
  return 0;
}

// Looks at out.name in out.dir without following it; with follow, while it is a link, follows
// it. Missing is no error: exists says.
int ProtectedWalk::look(WalkPlace& out, bool follow, int& links) {
  for (;;) {
    if (out.name == ".") {
      if (::fstat(out.dir->fd(), &out.st) != 0) return errno;
      out.exists = true;
      return 0;
    }
    if (::fstatat(out.dir->fd(), out.name.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.exists = false;
      return errno == ENOENT ? 0 : errno;
    }
    out.exists = true;
    if (!S_ISLNK(out.st.st_mode) || !follow) return 0;
    if (scarce_) return EMFILE;  // a link to judge, and no descriptor to judge it with
    if (++links > kMaxLinks) return ELOOP;
    std::string target;
    const int err = read_link(*out.dir, out.name, target);
    if (err == EAGAIN) continue;  // swapped meanwhile: look at it again
    if (err) return err;
    bool names_directory = false;
    std::deque<std::string> parts = split(target, names_directory);
    std::string last = ".";
    if (!names_directory) {
      last = std::move(parts.back());
      parts.pop_back();
    }
    SharedDirectory cur = out.dir;
    if (target[0] == '/') {
      if (const int e = root(cur)) return e;
    }
    if (const int e = walk(std::move(parts), cur, links)) return e;
    keep(cur->path(), cur);
    out.dir = std::move(cur);
    out.name = std::move(last);
  }
}

int ProtectedWalk::parent(const std::string& path, WalkPlace& out) {
  if (kept_parent(path, out)) return 0;
  std::deque<std::string> dirs;
  std::string last;
  if (const int err = start(path, dirs, last)) return err;
  int links = 0;
  if (const int err = reach(dirs, out.dir, links)) return err;
  out.name = std::move(last);
  out.exists = false;
  return 0;
}

int ProtectedWalk::locate(const std::string& path, bool follow, WalkPlace& out) {
  last_path_.clear();
  last_dir_.reset();
  if (const int err = parent(path, out)) return err;
  int links = 0;
  if (const int err = look(out, follow, links)) return err;
  if (follow && out.exists) {
    last_path_.assign(path);
    last_dir_ = out.dir;
    last_name_.assign(out.name);
    last_st_ = out.st;
  }
  return 0;
}

bool ProtectedWalk::recall(const std::string& path, WalkPlace& out) const {
  if (path != last_path_) return false;
  out.dir = last_dir_.lock();
  if (!out.dir) return false;
  out.name = last_name_;
  out.exists = true;
  out.st = last_st_;
  return true;
}

int ProtectedWalk::follow_from(WalkPlace& out) {
  int links = 0;
  return look(out, true, links);
}

int ProtectedWalk::directory(const std::string& path, WalkPlace& out) {
  std::deque<std::string> dirs;
  std::string last;
  if (const int err = start(path, dirs, last)) return err;
  if (last != ".") dirs.push_back(std::move(last));
  int links = 0;
  if (const int err = reach(dirs, out.dir, links)) return err;
  out.name.assign(1, '.');  // not = ".", for g++ 12 (a false -Wrestrict)
  out.exists = true;
  if (::fstat(out.dir->fd(), &out.st) != 0) return errno;
  return 0;
}

int ProtectedWalk::open_directory(const std::string& path, int flags, mode_t mode, int& fd) {
  if (scarce_) {
    const int err = open_without_links(path, flags, mode, fd);
    return err == ELOOP || err == ENOSYS || err == EXDEV || err == EAGAIN ? EMFILE : err;
  }
  WalkPlace p;
  if (const int err = directory(path, p)) return err;
  return open_at(p.dir->fd(), ".", flags, fd, mode);
}

}  // namespace bultex
