// The judging walk: a path taken one component at a time through held directories, each link
// judged by the rules of run/dos/link_rules.h before it is followed.
#include <cerrno>
#include <utility>
#include <vector>

#include "run/dos/host_path.h"
#include "run/dos/link_rules.h"
#include "run/dos/path_resolver.h"

namespace bultex {

namespace {

DirOwner dir_owner(const HostStat& dir) {
  return DirOwner{dir.permissions, dir.owner};
}

}  // namespace

bool link_trusted(const HostStat& dir, const HostStat& link, uint32_t user) {
  return link_trusted(dir_owner(dir), link.owner, user);
}

bool entry_trusted(const HostStat& dir, const HostStat& entry, uint32_t user) {
  return entry_trusted(dir_owner(dir), entry.owner, user);
}

int PathResolver::open_root(SharedDirectory& cur) {
  std::unique_ptr<HostDir> root;
  if (const int err = host_.root().open_dir("/", DirOpen::path, root)) return err;
  cur = std::make_shared<const Directory>(std::move(root), "/");
  return 0;
}

// Reads the link name names in dir and judges it by the link the host read; owner: what its
// target must belong to (owner_to_keep). ENOENT: the name is gone; EAGAIN: it is no link any
// more (it was swapped meanwhile; look again).
int PathResolver::read_link(const Directory& dir, const std::string& name, std::string& target,
                            std::optional<uint32_t>& owner) {
  HostStat link_st;
  HostStat dir_st;
  if (const int err = dir.dir().read_link(name, target, link_st)) return err;
  if (const int err = dir.dir().stat(dir_st)) return err;
  if (!link_trusted(dir_st, link_st, user_)) return EACCES;
  owner = owner_to_keep(dir_owner(dir_st), user_);
  return 0;
}

// Walks every component of todo as a directory from cur, splicing in the targets of the links
// it meets.
int PathResolver::walk(WalkSteps todo, SharedDirectory& cur, int& links) {
  while (!todo.empty()) {
    const WalkStep step = std::move(todo.front());
    todo.pop_front();
    if (step.is_check()) {
      HostStat st;
      if (const int err = cur->dir().stat(st)) return err;
      if (st.owner != *step.owner) return EACCES;
      continue;
    }
    const std::string& part = step.name;
    if (part == "..") {
      if (cur->path() == "/") continue;  // the root is its own parent
      std::unique_ptr<HostDir> up;
      if (const int err = cur->dir().open_dir("..", DirOpen::path, up)) return err;
      cur = std::make_shared<const Directory>(std::move(up), parent_host_path(cur->path()));
      continue;
    }
    std::unique_ptr<HostDir> next;
    const int opened = cur->dir().open_dir(part, DirOpen::path, next);
    if (opened == 0) {
      cur = std::make_shared<const Directory>(std::move(next), join_host_path(cur->path(), part));
      continue;
    }
    if (opened != ENOTDIR && opened != ELOOP) return opened;
    HostStat st;
    if (const int err = cur->dir().look(part, st)) return err;
    if (st.kind == HostKind::directory) {
      if (++links > kMaxLinks) return ELOOP;  // swapped back and forth without end
      todo.push_front(step);                  // swapped for a directory meanwhile: open it again
      continue;
    }
    if (st.kind == HostKind::link) {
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
    return ENOTDIR;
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
      if (!out.exists || out.st.owner != owner) return EACCES;
    }
    return 0;
  };
  for (;;) {
    if (out.name == ".") {
      if (const int err = out.dir->dir().stat(out.st)) return err;
      out.exists = true;
      return kept();
    }
    if (const int err = out.dir->dir().look(out.name, out.st)) {
      out.exists = false;
      return err == ENOENT ? kept() : err;
    }
    out.exists = true;
    if (out.st.kind != HostKind::link || !follow) return kept();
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
