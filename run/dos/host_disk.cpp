// The disk on a host: the calls that name entries, each resolved and judged here.
#include "run/dos/host_disk.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "run/dos/host_path.h"
#include "run/dos/path_resolver.h"

namespace bultex {

HostDisk::HostDisk(Host& host, std::vector<std::string> roots)
    : host_(host), roots_(std::move(roots)), paths_(std::make_unique<PathResolver>(host, roots_)) {}

HostDisk::~HostDisk() = default;

void HostDisk::renew() {
  paths_.reset();  // its held directories let go before the new ones are taken
  paths_ = std::make_unique<PathResolver>(host_, roots_);
}

int HostDisk::stat(const std::string& path, HostStat& out) {
  return paths_->at(path, Reach::target, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    out = p.st;
    paths_->hold_reached(path, p);
    return 0;
  });
}

int HostDisk::look(const std::string& path, HostStat& out) {
  return paths_->at(path, Reach::entry, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    out = p.st;
    return 0;
  });
}

int HostDisk::real_path(const std::string& path, std::string& out) {
  return paths_->at(path, Reach::target, [&](const WalkPlace& p) {
    out = p.dir->path();
    if (p.name != ".") append_host_path(out, p.name);
    return p.exists ? 0 : ENOENT;
  });
}

// In a directory that others may write, may the entry name be replaced or removed? 0, ENOENT
// when it is missing, EACCES when it belongs to a stranger. A stranger cannot swap an entry of
// ours for one of theirs in a sticky directory, so the answer holds for the call that follows.
int HostDisk::judge_entry(const WalkPlace& p) {
  HostStat dir_st;
  HostStat st;
  if (const int err = p.dir->dir().stat(dir_st)) return err;
  if (const int err = p.dir->dir().look(p.name, st)) return err;
  return entry_trusted(dir_st, st, paths_->user()) ? 0 : EACCES;
}

int HostDisk::list(const std::string& dir, std::string& names, std::vector<EntryKind>& kinds) {
  names.clear();
  kinds.clear();
  if (const int err = paths_->hold(dir)) return err;
  std::unique_ptr<HostDir> listed;
  if (const int err = paths_->open_directory(dir, DirOpen::read, listed)) return err;
  return listed->list(names, kinds);
}

int HostDisk::exchange(const std::string& a, const std::string& b) {
  return paths_->at(a, b, [&](const WalkPlace& one, const WalkPlace& two) {
    if (const int err = judge_entry(one)) return err;
    if (const int err = judge_entry(two)) return err;
    return one.dir->dir().rename(one.name, two.dir->dir(), two.name, Rename::exchange);
  });
}

int HostDisk::link(const std::string& from, const std::string& to) {
  return paths_->at(from, to, [&](const WalkPlace& source, const WalkPlace& target) {
    if (const int err = judge_entry(source)) return err;
    return source.dir->dir().link(source.name, target.dir->dir(), target.name);
  });
}

int HostDisk::rename(const std::string& from, const std::string& to) {
  return paths_->at(from, to, [&](const WalkPlace& source, const WalkPlace& target) {
    if (const int err = judge_entry(source)) return err;
    for (int tries = 0; tries < PathResolver::kMaxLinks; ++tries) {
      const int judged = judge_entry(target);
      if (judged != 0 && judged != ENOENT) return judged;
      // Onto a missing name, nothing may be replaced that appeared since it was looked at.
      const Rename how = judged == ENOENT ? Rename::no_replace : Rename::replace;
      const int err = source.dir->dir().rename(source.name, target.dir->dir(), target.name, how);
      if (err == 0) return 0;
      if (err == EEXIST && how == Rename::no_replace) continue;
      if (err != EINVAL || how == Rename::replace) return err;
      // A file system that cannot refuse to replace: a plain rename.
      return source.dir->dir().rename(source.name, target.dir->dir(), target.name, Rename::replace);
    }
    return EEXIST;
  });
}

int HostDisk::may_replace(const std::string& path) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    if (const int err = judge_entry(p)) return err;
    HostStat dir_st;
    HostStat st;
    if (const int err = p.dir->dir().stat(dir_st)) return err;
    if (const int err = p.dir->dir().look(p.name, st)) return err;
    const uint32_t me = paths_->user();
    const bool bound = (dir_st.permissions & 01000) != 0 && st.owner != me && dir_st.owner != me;
    return bound && !host_.overrides_owners() ? EPERM : 0;
  });
}

int HostDisk::unlink(const std::string& path) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    if (const int err = judge_entry(p)) return err;
    return p.dir->dir().unlink(p.name);
  });
}

int HostDisk::sync_directory(const std::string& dir) {
  std::unique_ptr<HostDir> held;
  if (const int err = paths_->open_directory(dir, DirOpen::read, held)) return err;
  return held->sync();
}

int HostDisk::directory_times(const std::string& dir, DirTimes& out) {
  paths_->hold(dir);  // what could not be held is resolved below, and its error given there
  HostStat st;
  const int err = paths_->at(dir, Reach::target, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    st = p.st;
    return 0;
  });
  if (err) return err;
  int64_t now = 0;
  if (const int e = host_.now(now)) return e;
  out.modified_ns = st.modified_ns;
  out.changed_ns = st.changed_ns;
  out.now_ns = now;
  return 0;
}

int HostDisk::dos_attributes(const std::string& path, std::string& out) {
  return paths_->at(path, Reach::target, [&](const WalkPlace& p) {
    if (!p.exists) return ENOENT;
    // The entry the resolution reached: if that has been swapped for a link since, the link's
    // own attributes are read, and a link has none.
    return p.dir->dir().entry_attribute(p.name, kDosAttribute, out);
  });
}

int HostDisk::entry_attributes(const std::string& path, std::string& out) {
  return paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    if (p.name == ".") return EISDIR;
    return p.dir->dir().entry_attribute(p.name, kDosAttribute, out);
  });
}

int HostDisk::working_directory(std::string& out) {
  return host_.working_directory(out);
}

uint32_t HostDisk::user() {
  return paths_->user();
}

uint64_t HostDisk::random_number() {
  return host_.random_number();
}

uint32_t HostDisk::new_file_permissions() {
  return host_.new_file_permissions();
}

}  // namespace bultex
