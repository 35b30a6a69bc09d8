// The judging walk: a path taken one component at a time through directory descriptors, each
// link judged by the sticky-directory rules before it is followed.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "run/dos/host_path.h"
#include "run/dos/link_rules.h"
#include "run/dos/path_resolver.h"
#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"

namespace bultex {

using posix::open_at;

namespace {

DirOwner dir_owner(const struct stat& dir) {
  return DirOwner{static_cast<uint32_t>(dir.st_mode & 07777), static_cast<uint32_t>(dir.st_uid)};
}

int open_root(SharedDirectory& cur) {
  int fd = -1;
  if (const int err = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, fd)) return err;
  cur = std::make_shared<const Directory>(fd, "/");
  return 0;
}

}  // namespace

bool link_trusted(const struct stat& dir, const struct stat& link, uint32_t user) {
  return link_trusted(dir_owner(dir), link.st_uid, user);
}

bool entry_trusted(const struct stat& dir, const struct stat& entry, uint32_t user) {
  return entry_trusted(dir_owner(dir), entry.st_uid, user);
}

// Reads the link name names in dir after judging it on its own descriptor; owner: what its
// target must belong to (owner_to_keep). ENOENT: the name is gone; EAGAIN: it is no link any
// more (it was swapped meanwhile; look again).
int PathResolver::read_link(const Directory& dir, const std::string& name, std::string& target,
                            std::optional<uint32_t>& owner) {
  int fd = -1;
  if (const int err = open_at(dir.fd(), name.c_str(), O_PATH | O_NOFOLLOW, fd)) return err;
  const posix::Fd link(fd);
  struct stat link_st {};
  struct stat dir_st {};
  if (posix::again(&posix::SystemCalls::fstat, fd, &link_st) != 0 ||
      posix::again(&posix::SystemCalls::fstat, dir.fd(), &dir_st) != 0)
    return errno;
  if (!S_ISLNK(link_st.st_mode)) return EAGAIN;
  if (!link_trusted(dir_st, link_st, user_)) return EACCES;
  owner = owner_to_keep(dir_owner(dir_st), user_);
  char buffer[PATH_MAX];
  const ssize_t n = posix::again(&posix::SystemCalls::readlinkat, fd, "", buffer, sizeof buffer);
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
  if (n == 0) return ENOENT;  // an empty link leads nowhere
  target.assign(buffer, static_cast<std::size_t>(n));
  return 0;
}

// Walks every component of todo as a directory from cur, splicing in the targets of the links
// it meets.
int PathResolver::walk(WalkSteps todo, SharedDirectory& cur, int& links) {
  while (!todo.empty()) {
    const WalkStep step = std::move(todo.front());
    todo.pop_front();
    if (step.is_check()) {
      struct stat st {};
      if (posix::again(&posix::SystemCalls::fstat, cur->fd(), &st) != 0) return errno;
      if (st.st_uid != *step.owner) return EACCES;
      continue;
    }
    const std::string& part = step.name;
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
    if (posix::again(&posix::SystemCalls::fstat, fd, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) {
      next.reset();
      if (++links > kMaxLinks) return ELOOP;
      std::string target;
      std::optional<uint32_t> owner;
      const int err = read_link(*cur, part, target, owner);
      if (err == EAGAIN) {
        todo.push_front(step);  // swapped meanwhile: look at it again
        continue;
      }
      if (err) return err;
      splice_link(target, owner, todo);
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
// it. Missing is no error: exists says, but for the target of a link that must belong to the
// owner of the directory it is in (owner_to_keep), which must exist and be that user's.
int PathResolver::look(WalkPlace& out, bool follow, int& links) {
  std::vector<uint32_t> owners;  // that the target must have
  const auto kept = [&] {
    for (const uint32_t owner : owners) {
      if (!out.exists || out.st.st_uid != owner) return EACCES;
    }
    return 0;
  };
  for (;;) {
    if (out.name == ".") {
      if (posix::again(&posix::SystemCalls::fstat, out.dir->fd(), &out.st) != 0) return errno;
      out.exists = true;
      return kept();
    }
    if (posix::again(&posix::SystemCalls::fstatat, out.dir->fd(), out.name.c_str(), &out.st,
                     AT_SYMLINK_NOFOLLOW) != 0) {
      out.exists = false;
      return errno == ENOENT ? kept() : errno;
    }
    out.exists = true;
    if (!S_ISLNK(out.st.st_mode) || !follow) return kept();
    if (++links > kMaxLinks) return ELOOP;
    std::string target;
    std::optional<uint32_t> owner;
    const int err = read_link(*out.dir, out.name, target, owner);
    if (err == EAGAIN) continue;  // swapped meanwhile: look at it again
    if (err) return err;
    if (owner) owners.push_back(*owner);
    WalkSteps parts = steps_of(target);
    std::string last = ".";
    if (!ends_in_directory(target)) {
      last = std::move(parts.back().name);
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
