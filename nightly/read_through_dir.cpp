// A directory of the check's host: each name looked up among the writes' entries first, the
// real directory answering the rest; what a change would meet in the kernel answered here.
#include <cerrno>
#include <string_view>

#include "nightly/read_through_host.h"
#include "run/dos/host_path.h"

namespace bultex {

namespace {

EntryKind entry_kind(HostKind kind) {
  switch (kind) {
    case HostKind::regular:
      return EntryKind::regular;
    case HostKind::directory:
      return EntryKind::directory;
    case HostKind::link:
      return EntryKind::link;
    case HostKind::other:
      return EntryKind::other;
  }
  return EntryKind::unknown;
}

bool is_here(const std::string& name) {
  return name == "." || name == "..";
}

}  // namespace

// A null real makes this the root, which resolves names through real_root instead. real_root is
// borrowed and handed on by wrap to the directories opened from here, so it must outlive them.
ThroughDir::ThroughDir(ReadThroughHost& host, std::unique_ptr<HostDir> real, HostDir* real_root,
                       std::string path, const HostStat& st)
    : host_(host), real_(std::move(real)), real_root_(real_root), path_(std::move(path)), st_(st) {}

std::string ThroughDir::Place::path() const {
  return join_host_path(dir_path, name);
}

// Works out which directory entry a name stands for and what the writes did to it. Three answers
// come back: gone for a removed name, node for one they made or replaced, and neither for one the
// real directory still answers.
int ThroughDir::place(const std::string& name, Place& out) {
  out = Place();
  out.name = name;
  out.real_name = name;
  if (!real_ && !ends_in_directory(name)) {
    // The root: an absolute path, its entry in the directory that holds it.
    std::string absolute = name;
    // A relative name given to the root counts from the working directory: with /srv/night as that
    // directory, spool/a becomes /srv/night/spool/a, so dir_path is /srv/night/spool and name is
    // a.
    if (name.empty() || name[0] != '/') {
      if (const int err = host_.working_directory(absolute)) return err;
      absolute = join_host_path(absolute, name);
    }
    out.dir_path = parent_host_path(absolute);
    out.name = absolute.substr(absolute.rfind('/') + 1);
    out.real_name = absolute;
    // The dot makes look answer for the directory itself even where the last component of dir_path
    // is a link; the key has to be the directory's own device and inode.
    if (const int err = real_root_->look(join_host_path(out.dir_path, "."), out.dir_st)) {
      return err;
    }
  } else {
    out.dir_path = path_;
    out.dir_st = st_;
  }
  out.dir = {out.dir_st.device, out.dir_st.inode};
  if (const NodePtr* found = host_.changed(out.dir, out.name)) {
    out.node = *found;
    out.gone = !out.node;
  }
  return 0;
}

// Looks at the entry itself, without following a link. For a changed one the stat is the node's,
// with the size taken from its bytes once it has some, so the size follows what was written and
// not what meta recorded.
int ThroughDir::look_at(const Place& p, HostStat& out) {
  if (p.gone) return ENOENT;
  if (p.node) {
    out = p.node->meta;
    if (p.node->bytes) out.size = p.node->bytes->size();
    return 0;
  }
  if (const int err = real().look(p.real_name, out)) return err;
  host_.restamp(out);
  return 0;
}

// The sticky bit (01000) lets a name be removed by the owner of the file, the owner of the
// directory or a user who overrides owners. In a directory of mode 01777 owned by 0, user 1001
// gets EPERM for a file of 1000 but 0 for one of its own.
int ThroughDir::sticky(const Place& p, const HostStat& entry) {
  const uint32_t me = host_.user();
  const bool bound = (p.dir_st.permissions & 01000) != 0 && entry.owner != me &&
                     p.dir_st.owner != me && !host_.overrides_owners();
  return bound ? EPERM : 0;
}

// Asks whether the directory's entries may be changed, then applies the sticky rule; the file's
// own mode plays no part in removing its name.
int ThroughDir::may_remove(const Place& p, const HostStat& st) {
  if (const int err = host_.probe_.may_change_entries(p.dir_path)) return err;
  return sticky(p, st);
}

// Turns an entry that is still real into a node of the writes, recorded under its present name, so
// that rename and link can put the same node under another name. The caller gets it in p.node; a
// removed name gives ENOENT.
int ThroughDir::node_of(Place& p) {
  if (p.node) return 0;
  if (p.gone) return ENOENT;
  HostStat st;
  if (const int err = real().look(p.real_name, st)) return err;
  p.node = ReadThroughHost::real_node(st, p.path());
  host_.put(p.dir, p.dir_path, p.name, p.node);
  return 0;
}

// A directory opened from here must answer through the writes as well, so the real one is put in
// another ThroughDir. The stat is taken from the opened directory, not by its name, so the key
// belongs to what was opened.
int ThroughDir::wrap(std::unique_ptr<HostDir> real, std::string path,
                     std::unique_ptr<HostDir>& out) {
  HostStat st;
  if (const int err = real->stat(st)) return err;
  out = std::make_unique<ThroughDir>(host_, std::move(real), real_root_, std::move(path), st);
  return 0;
}

std::string ThroughDir::path_of(const std::string& rest) const {
  return lexical_host_path(path_, rest);
}

// --- looking ----------------------------------------------------------------------------------

int ThroughDir::stat(HostStat& out) {
  if (const int err = real().stat(out)) return err;
  host_.restamp(out);
  return 0;
}

int ThroughDir::look(const std::string& name, HostStat& out) {
  Place p;
  if (const int err = place(name, p)) return err;
  return look_at(p, out);
}

int ThroughDir::read_link(const std::string& name, std::string& target, HostStat& link) {
  Place p;
  if (const int err = place(name, p)) return err;
  if (p.gone) return ENOENT;
  if (p.real()) return real().read_link(p.real_name, target, link);
  if (p.node->meta.kind != HostKind::link) return EAGAIN;
  return real_root_->read_link(p.node->origin, target, link);  // a link the writes moved
}

int ThroughDir::entry_attribute(const std::string& name, const std::string& attribute,
                                std::string& out) {
  Place p;
  if (const int err = place(name, p)) return err;
  if (p.gone) return ENOENT;
  if (p.real()) return real().entry_attribute(p.real_name, attribute, out);
  if (p.node->meta.kind == HostKind::link) return ENODATA;
  // Without a list of its own the node still has the real file's attributes, read where that file
  // stands. Once there is a list it is the whole answer, and a name not in it gives ENODATA.
  if (!p.node->attributes) return real_root_->entry_attribute(p.node->origin, attribute, out);
  for (const HostAttribute& a : *p.node->attributes) {
    if (a.name == attribute) {
      out = a.value;
      return 0;
    }
  }
  return ENODATA;
}

// With real names A, B and C, where the writes removed B, replaced C and made D, the result is A,
// C, D, with C's kind taken from its node. names holds the names one after another, each ended by
// a NUL, and kinds runs parallel to it.
int ThroughDir::list(std::string& names, std::vector<EntryKind>& kinds) {
  if (const int err = real().list(names, kinds)) return err;
  const auto changed = host_.dirs_.find({st_.device, st_.inode});
  if (changed == host_.dirs_.end()) return 0;
  const auto& entries = changed->second.entries;
  // The real names in their order, less those removed, with the kinds of those replaced; then
  // the new names.
  std::string merged;
  merged.reserve(names.size());
  std::vector<EntryKind> merged_kinds;
  merged_kinds.reserve(kinds.size());
  std::size_t seen = 0;  // of the entries the writes changed, those the real listing holds
  std::vector<bool> listed(entries.size());
  std::size_t i = 0;
  for (std::size_t at = 0; at < names.size(); ++i) {
    const std::size_t end = names.find('\0', at);
    const std::string_view name(names.data() + at, end - at);
    at = end + 1;
    EntryKind kind = i < kinds.size() ? kinds[i] : EntryKind::unknown;
    if (seen < listed.size()) {
      const auto found = entries.find(name);
      if (found != entries.end()) {
        listed[static_cast<std::size_t>(std::distance(entries.begin(), found))] = true;
        ++seen;
        if (!found->second) continue;  // removed
        kind = entry_kind(found->second->meta.kind);
      }
    }
    merged += name;
    merged += '\0';
    merged_kinds.push_back(kind);
  }
  std::size_t j = 0;
  // What is still unlisted has no real name here. A file made and then deleted again is among
  // these; its node is null and it stays out.
  for (const auto& [name, node] : entries) {
    if (node && !listed[j]) {
      merged += name;
      merged += '\0';
      merged_kinds.push_back(entry_kind(node->meta.kind));
    }
    ++j;
  }
  names.swap(merged);
  kinds.swap(merged_kinds);
  return 0;
}

// --- opening ----------------------------------------------------------------------------------

int ThroughDir::open_dir(const std::string& name, DirOpen how, std::unique_ptr<HostDir>& out) {
  std::unique_ptr<HostDir> opened;
  if (!real_ && host_.touches(name)) {
    // From the root through an entry the writes changed: a component at a time.
    std::unique_ptr<HostDir> cur;
    // The walk starts at / and each step goes through the ThroughDir opened before it, so the
    // changed entries are checked at each level. The last part is opened as how asks; those before
    // it are just passed through.
    if (const int err = open_dir("/", DirOpen::path, cur)) return err;
    const std::vector<std::string> parts = split_host_path(name);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::unique_ptr<HostDir> next;
      const DirOpen step = i + 1 == parts.size() ? how : DirOpen::path;
      if (const int err = cur->open_dir(parts[i], step, next)) return err;
      cur = std::move(next);
    }
    out = std::move(cur);
    return 0;
  }
  if (!is_here(name) && real_) {
    Place p;
    if (const int err = place(name, p)) return err;
    if (p.gone) return ENOENT;
    if (p.node) return ENOTDIR;
  }
  if (const int err = real().open_dir(name, how, opened)) return err;
  return wrap(std::move(opened), path_of(name), out);
}

int ThroughDir::dir_beneath(const std::string& rest, DirOpen how, std::unique_ptr<HostDir>& out) {
  // Through an entry the writes changed, the resolution goes a component at a time.
  if (host_.touches(rest)) return ELOOP;
  std::unique_ptr<HostDir> opened;
  if (const int err = real().dir_beneath(rest, how, opened)) return err;
  return wrap(std::move(opened), path_of(rest), out);
}

int ThroughDir::file_beneath(const std::string& rest, FileOpen how, uint32_t mode,
                             std::unique_ptr<HostFile>& out) {
  if (host_.touches(rest)) return ELOOP;
  if (how == FileOpen::read) {
    std::unique_ptr<HostFile> real_file;
    if (const int err = real().file_beneath(rest, how, mode, real_file)) return err;
    out = std::make_unique<ThroughFile>(host_, std::move(real_file), nullptr, -1, false,
                                        path_of(rest));
    return 0;
  }
  std::unique_ptr<HostDir> dir;
  std::string name = ".";
  if (ends_in_directory(rest)) {
    if (const int err = dir_beneath(rest, DirOpen::path, dir)) return err;
  } else {
    // The parent is opened first and the last name handed to its open: a/b/c gives a/b and c, /c
    // gives / and c, and a plain c has no slash and is opened from this directory.
    const std::size_t slash = rest.rfind('/');
    name = rest.substr(slash + 1);  // npos + 1 is 0
    if (slash != std::string::npos) {
      if (const int err = dir_beneath(rest.substr(0, slash ? slash : 1), DirOpen::path, dir)) {
        return err;
      }
    }
  }
  return (dir ? *dir : *this).open(name, how, mode, out);
}

// The checks run before put is reached, so a refused opening leaves the changed entries as they
// were. Their order also decides which error a caller sees when several would apply.
int ThroughDir::open(const std::string& name, FileOpen how, uint32_t mode,
                     std::unique_ptr<HostFile>& out) {
  WriteProbe& probe = host_.probe_;
  if (how == FileOpen::unnamed) {
    if (name != ".") {
      std::unique_ptr<HostDir> dir;
      if (const int err = open_dir(name, DirOpen::path, dir)) return err;
      return dir->open(".", how, mode, out);
    }
    if (const int err = probe.may_change_entries(path_)) return err;
    int id = -1;
    if (const int err = probe.reserve_handle(id)) return err;
    NodePtr node = host_.fresh_node(st_, 0600 & host_.new_file_permissions());
    out = std::make_unique<ThroughFile>(host_, nullptr, std::move(node), id, true, path_);
    return 0;
  }
  if (is_here(name) || (!real_ && ends_in_directory(name))) {
    if (how != FileOpen::read) return EISDIR;
    std::unique_ptr<HostFile> real_file;
    if (const int err = real().open(name, how, mode, real_file)) return err;
    out = std::make_unique<ThroughFile>(host_, std::move(real_file), nullptr, -1, false,
                                        path_of(name));
    return 0;
  }
  Place p;
  if (const int err = place(name, p)) return err;
  HostStat st;
  const int there = look_at(p, st);
  if (there != 0 && there != ENOENT) return there;
  if (how == FileOpen::create || how == FileOpen::create_read) {
    // look_at does not follow links, so even a dangling link counts as being there and gives
    // EEXIST, as with O_EXCL.
    if (there == 0) return EEXIST;
    if (const int err = probe.may_change_entries(p.dir_path)) return err;
    int id = -1;
    if (const int err = probe.reserve_handle(id)) return err;
    NodePtr node = host_.fresh_node(p.dir_st, mode & host_.new_file_permissions());
    host_.put(p.dir, p.dir_path, p.name, node);
    out = std::make_unique<ThroughFile>(host_, nullptr, std::move(node), id,
                                        how == FileOpen::create, p.path());
    return 0;
  }
  if (there) return there;
  if (st.kind == HostKind::link) return ELOOP;
  if (how == FileOpen::read) {
    std::unique_ptr<HostFile> real_file;
    if (p.real()) {
      if (const int err = real().open(p.real_name, how, mode, real_file)) return err;
    } else if (!p.node->bytes) {
      // Its bytes are still the real file's: read through a real opening of it.
      if (const int err = host_.open_origin(*p.node, real_file)) return err;
    }
    int id = -1;
    // A node with bytes of its own is read from memory and has no descriptor, so a number is
    // reserved, which counts against the process's limit as a real opening would.
    if (!real_file) {
      if (const int err = probe.reserve_handle(id)) return err;
    }
    out = std::make_unique<ThroughFile>(host_, std::move(real_file), p.node, id, false, p.path());
    return 0;
  }
  // Written: in place, as the writes' own file once it is cut.
  if (st.kind == HostKind::directory) return EISDIR;
  // Both arms of the conditional give a temporary string, whose life the reference extends to the
  // end of the method, so origin stays valid after node is moved from. Where it is empty there is
  // no real file to ask about.
  const std::string& origin = p.real() ? p.path() : p.node->origin;
  if (!origin.empty()) {
    if (const int err = probe.may_write(origin)) return err;
  }
  int id = -1;
  if (const int err = probe.reserve_handle(id)) return err;
  NodePtr node = p.real() ? ReadThroughHost::real_node(st, origin) : p.node;
  auto file = std::make_unique<ThroughFile>(host_, nullptr, std::move(node), id, true, p.path());
  if (p.real()) file->put_on_truncate(p.dir, p.dir_path, p.name);
  out = std::move(file);
  return 0;
}

// --- names ------------------------------------------------------------------------------------

int ThroughDir::rename(const std::string& name, HostDir& to, const std::string& to_name,
                       Rename how) {
  auto* dest = dynamic_cast<ThroughDir*>(&to);
  if (dest == nullptr) return EXDEV;
  Place from;
  Place target;
  if (const int err = place(name, from)) return err;
  if (const int err = dest->place(to_name, target)) return err;
  HostStat from_st;
  HostStat to_st;
  if (const int err = look_at(from, from_st)) return err;
  const int there = dest->look_at(target, to_st);
  if (there != 0 && there != ENOENT) return there;
  if (how == Rename::no_replace && there == 0) return EEXIST;
  if (how == Rename::exchange && there != 0) return there;
  if (from.dir.first != target.dir.first) return EXDEV;
  // Directories are never moved by a run: the writes keep none.
  if (from_st.kind == HostKind::directory) return EXDEV;
  if (there == 0 && to_st.kind == HostKind::directory) {
    return how == Rename::exchange ? EXDEV : EISDIR;
  }
  if (const int err = may_remove(from, from_st)) return err;
  if (const int err = there == 0 ? dest->may_remove(target, to_st)
                                 : host_.probe_.may_change_entries(target.dir_path)) {
    return err;
  }
  // Moving a name onto itself changes nothing. Without this return the second put of a plain
  // rename would remove the entry the first had just set.
  if (from.dir == target.dir && from.name == target.name) return 0;
  if (const int err = node_of(from)) return err;
  if (how == Rename::exchange) {
    if (const int err = dest->node_of(target)) return err;
  }
  host_.put(target.dir, target.dir_path, target.name, from.node);
  host_.put(from.dir, from.dir_path, from.name, how == Rename::exchange ? target.node : nullptr);
  return 0;
}

// Both names end up with one shared node, as two hard links share one inode: what is written
// through one shows under the other. node_of comes after the checks, since it records an entry for
// the old name too.
int ThroughDir::link(const std::string& name, HostDir& to, const std::string& to_name) {
  auto* dest = dynamic_cast<ThroughDir*>(&to);
  if (dest == nullptr) return EXDEV;
  Place from;
  Place target;
  if (const int err = place(name, from)) return err;
  if (const int err = dest->place(to_name, target)) return err;
  HostStat from_st;
  HostStat to_st;
  if (const int err = look_at(from, from_st)) return err;
  const int there = dest->look_at(target, to_st);
  if (there == 0) return EEXIST;
  if (there != ENOENT) return there;
  if (from_st.kind == HostKind::directory) return EPERM;
  if (from.dir.first != target.dir.first) return EXDEV;
  if (const int err = host_.probe_.may_change_entries(target.dir_path)) return err;
  if (const int err = node_of(from)) return err;
  host_.put(target.dir, target.dir_path, target.name, from.node);
  return 0;
}

// Gives a name to a file already open by storing its node there, so later writes through the
// handle show under the name too. A file without a node, such as an unchanged real one opened to
// read, gives EBADF.
int ThroughDir::link_file(HostFile& file, const std::string& name) {
  auto* unnamed = dynamic_cast<ThroughFile*>(&file);
  if (unnamed == nullptr || !unnamed->node()) return EBADF;
  Place p;
  if (const int err = place(name, p)) return err;
  HostStat st;
  const int there = look_at(p, st);
  if (there == 0) return EEXIST;
  if (there != ENOENT) return there;
  if (p.dir.first != unnamed->node()->meta.device) return EXDEV;
  if (const int err = host_.probe_.may_change_entries(p.dir_path)) return err;
  host_.put(p.dir, p.dir_path, p.name, unnamed->node());
  return 0;
}

int ThroughDir::unlink(const std::string& name) {
  Place p;
  if (const int err = place(name, p)) return err;
  HostStat st;
  if (const int err = look_at(p, st)) return err;
  if (st.kind == HostKind::directory) return EISDIR;
  if (const int err = may_remove(p, st)) return err;
  // A null node is stored instead of erasing the entry; erasing it would let the real file show
  // through again.
  host_.put(p.dir, p.dir_path, p.name, nullptr);
  return 0;
}

}  // namespace bultex
