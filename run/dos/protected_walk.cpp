// The judging walk: a path taken one component at a time through directory descriptors, each
// link judged by the sticky-directory rules before it is followed.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <utility>

#include "run/dos/host_path.h"
#include "run/dos/path_resolver.h"
#include "run/dos/posix_stat.h"

namespace bultex {

using posix::open_at;

namespace {

int open_root(SharedDirectory& cur) {
  int fd = -1;
  if (const int err = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, fd)) return err;
  cur = std::make_shared<const Directory>(fd, "/");
  return 0;
}

// The components of a link's target spliced in front of what is left to walk.
void splice(const std::string& target, std::deque<std::string>& todo) {
  const std::vector<std::string> parts = split_host_path(target);
  todo.insert(todo.begin(), parts.begin(), parts.end());
}

}  // namespace

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

bool entry_trusted(const struct stat& dir, const struct stat& entry) {
  const bool shared_sticky =
      (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !shared_sticky || entry.st_uid == ::geteuid() || entry.st_uid == dir.st_uid;
}

// Reads the link name names in dir after judging it on its own descriptor. ENOENT: the name
// is gone; EAGAIN: it is no link any more (it was swapped meanwhile; look again).
int PathResolver::read_link(const Directory& dir, const std::string& name, std::string& target) {
  int fd = -1;
  if (const int err = open_at(dir.fd(), name.c_str(), O_PATH | O_NOFOLLOW, fd)) return err;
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
int PathResolver::walk(std::deque<std::string> todo, SharedDirectory& cur, int& links) {
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (cur->path() == "/") continue;  // the root is its own parent
      int fd = -1;
      if (const int err = open_at(cur->fd(), "..", O_PATH | O_DIRECTORY, fd)) return err;
      cur = std::make_shared<const Directory>(fd, parent_host_path(cur->path()));
      continue;
    }
    int fd = -1;
    if (const int err = open_at(cur->fd(), part.c_str(), O_PATH | O_NOFOLLOW, fd)) return err;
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
      splice(target, todo);
      if (target[0] == '/') {
        if (const int e = open_root(cur)) return e;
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
int PathResolver::look(WalkPlace& out, bool follow, int& links) {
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
    if (++links > kMaxLinks) return ELOOP;
    std::string target;
    const int err = read_link(*out.dir, out.name, target);
    if (err == EAGAIN) continue;  // swapped meanwhile: look at it again
    if (err) return err;
    std::deque<std::string> parts;
    splice(target, parts);
    std::string last = ".";
    if (!ends_in_directory(target)) {
      last = std::move(parts.back());
      parts.pop_back();
    }
    SharedDirectory cur = out.dir;
    if (target[0] == '/') {
      if (const int e = open_root(cur)) return e;
    }
    if (const int e = walk(std::move(parts), cur, links)) return e;
    out.dir = std::move(cur);
    out.name = std::move(last);
  }
}

int PathResolver::follow(WalkPlace& place) {
  int links = 0;
  return look(place, true, links);
}

}  // namespace bultex
