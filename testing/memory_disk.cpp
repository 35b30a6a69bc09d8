/*
 * Answers file system calls from a tree of nodes in memory, with the errno values Linux would
 * give, so that a test can lay out a board, make chosen calls fail and see what a run did. Setup
 * calls such as add_file resolve paths without the link rules and throw std::logic_error on a
 * mistake. The calls a run makes typically ask fault first, then walk with judged set, and return
 * errors. Directories, handles and foreign locks point to shared nodes, which is how hard links,
 * unlinked open files and locks work. Changes of names are appended to changes_ in order.
 */
#include "testing/memory_disk.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <stdexcept>

#include "run/dos/host_path.h"
#include "run/dos/link_rules.h"

namespace bultex {

namespace {

// kOther is what add_fifo makes: it can be opened for reading and is at its end at once.
enum Kind { kDirectory, kRegular, kSymlink, kOther };


}  // namespace

// A node knows neither its name nor its parent: names live in the entries of directories. Two
// entries with one node are hard links, and a node in no directory lives on while a handle points
// to it.
struct MemoryDisk::Node {
  int kind = kRegular;
  std::string data;  // the bytes of a regular file, the target of a link
  uint32_t permissions = 0644;
  uint32_t owner = 0;
  uint32_t group = 0;
  std::map<std::string, std::string> attributes;  // extended attributes, by name
  uint64_t inode = 0;
  std::vector<std::pair<std::string, NodePtr>> entries;  // a directory's, in order
  // Goes up with each put or drop and not with a write to a file, as a directory's own times do;
  // directory_times makes its stamps from it.
  int64_t entry_changes = 0;                             // a directory's, for its stamps

  NodePtr child(const std::string& name) const {
    for (const auto& [n, node] : entries) {
      if (n == name) return node;
    }
    return nullptr;
  }
  // An existing name gets the new node in its old place, so the listing order stays, and the old
  // node lives on for handles that hold it. A new name goes to the end.
  void put(const std::string& name, NodePtr node) {
    for (auto& [n, existing] : entries) {
      if (n == name) {
        existing = std::move(node);
        ++entry_changes;
        return;
      }
    }
    entries.emplace_back(name, std::move(node));
    ++entry_changes;
  }
  void drop(const std::string& name) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const auto& e) { return e.first == name; }),
                  entries.end());
    ++entry_changes;
  }
};

namespace {

EntryKind entry_kind_of(int kind) {
  switch (kind) {
    case kRegular:
      return EntryKind::regular;
    case kDirectory:
      return EntryKind::directory;
    case kSymlink:
      return EntryKind::link;
    default:
      return EntryKind::other;
  }
}

}  // namespace

// Where a walk ended: the node (null when the last component is missing), its directory and
// name there, and the canonical path.
struct MemoryDisk::Found {
  NodePtr node;
  // Null for the root, and after a failed walk unless just the last component is missing. So
  // ENOENT with a parent means that the name can be made there.
  NodePtr parent;
  std::string name;
  std::string path;
};

MemoryDisk::MemoryDisk(const std::string& working_directory) : root_(std::make_shared<Node>()) {
  root_->kind = kDirectory;
  root_->permissions = 0755;
  root_->inode = next_inode_++;
  // Set before add_dir, because make starts a relative path at cwd_.
  cwd_ = "/";
  add_dir(working_directory);
  set_working_directory(working_directory);
}

MemoryDisk::~MemoryDisk() = default;

// Resolves path one component at a time, with a stack of the nodes passed, so that ".." goes back
// to the directory really walked through after a link. judged applies the link rules for user_;
// setup and inspection leave it false. Returns 0 with out filled, or an errno.
int MemoryDisk::walk(const std::string& path, bool follow_last, Found& out, bool judged) const {
  WalkSteps todo = steps_of(path);
  std::vector<std::pair<std::string, NodePtr>> stack{{"", root_}};
  // A relative path is walked from the root too, with the steps of cwd_ in front: in /board,
  // NEWS/MAIN.NWS becomes board, NEWS, MAIN.NWS.
  if (path.empty() || path[0] != '/') {
    WalkSteps base = steps_of(cwd_);
    todo.insert(todo.begin(), base.begin(), base.end());
  }
  auto canonical = [&stack] {
    std::string p;
    for (std::size_t i = 1; i < stack.size(); ++i) p += "/" + stack[i].first;
    return p.empty() ? std::string("/") : p;
  };
  int links = 0;
  out = Found{};
  // After the components of a link followed for a root run in another user's directory, the
  // check that what they lead to is that user's (run/dos/link_rules.h).
  const auto is_check = [](const WalkStep& step) { return step.is_check(); };
  while (!todo.empty()) {
    const WalkStep step = todo.front();
    todo.pop_front();
    if (step.is_check()) {
      if (stack.back().second->owner != *step.owner) return EACCES;
      continue;
    }
    const std::string& part = step.name;
    if (part == ".") continue;
    if (part == "..") {
      // At the root, ".." stays at the root.
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const NodePtr dir = stack.back().second;
    if (dir->kind != kDirectory) return ENOTDIR;
    const NodePtr next = dir->child(part);
    if (!next) {
      // With components still to come the parent stays null, so that no caller makes a file here.
      // If just ownership checks are left, a missing node cannot meet them, and the answer is
      // EACCES instead of ENOENT.
      if (!todo.empty()) return std::all_of(todo.begin(), todo.end(), is_check) ? EACCES : ENOENT;
      out.parent = dir;
      out.name = part;
      out.path = canonical() == "/" ? "/" + part : canonical() + "/" + part;
      return ENOENT;
    }
    // A link in the middle is followed even with follow_last false: for a/b, where both are links,
    // the walk goes through a and ends at b itself.
    if (next->kind == kSymlink && (follow_last || !todo.empty())) {
      if (judged && !link_trusted(DirOwner{dir->permissions, dir->owner}, next->owner, user_))
        return EACCES;
      // Forty links are followed and the next gives ELOOP, the limit Linux has; without it a link
      // to itself would keep the walk going for ever.
      if (++links > 40) return ELOOP;
      // An absolute target starts again at the root. A relative one goes on from the directory
      // that holds the link, which is still on top because the link itself is not pushed.
      if (!next->data.empty() && next->data[0] == '/') stack.resize(1);
      splice_link(
          next->data,
          judged ? owner_to_keep(DirOwner{dir->permissions, dir->owner}, user_) : std::nullopt,
          todo);
      continue;
    }
    stack.emplace_back(part, next);
  }
  out.node = stack.back().second;
  out.name = stack.back().first;
  out.path = canonical();
  if (stack.size() > 1) out.parent = stack[stack.size() - 2].second;
  return 0;
}

// For setup and inspection, where a missing entry is a mistake in the test: it throws, with the
// whole tree in the message.
MemoryDisk::Found MemoryDisk::must_walk(const std::string& path, bool follow_last) const {
  Found f;
  if (walk(path, follow_last, f) != 0) {
    throw std::logic_error("MemoryDisk: no entry " + path + "\n" + dump());
  }
  return f;
}

// Makes the missing directories on the way, then the entry. An existing directory asked for as a
// directory is kept; in other cases an existing name gets a new node with a new inode, owner 0 and
// default permissions, so set_owner and set_mode have to come after. Nothing goes into changes_,
// which is for the run's own doings.
MemoryDisk::NodePtr MemoryDisk::make(const std::string& path, int kind) {
  std::vector<std::string> parts = split_host_path(path);
  if (parts.empty()) return root_;
  const std::string name = parts.back();
  parts.pop_back();
  std::string dir = path.empty() || path[0] != '/' ? cwd_ : "/";
  NodePtr parent;
  for (const std::string& p : parts) {
    append_host_path(dir, p);
    Found f;
    // The walk follows links, so a dangling link on the way has its directory made where it leads.
    // Other errors are left to must_walk below, which throws.
    if (walk(dir, true, f) == ENOENT && f.parent) {
      auto node = std::make_shared<Node>();
      node->kind = kDirectory;
      node->permissions = 0755;
      node->inode = next_inode_++;
      f.parent->put(f.name, node);
    }
  }
  parent = must_walk(dir, true).node;
  if (parent->kind != kDirectory) throw std::logic_error("MemoryDisk: not a directory " + dir);
  if (kind == kDirectory) {
    NodePtr existing = parent->child(name);
    if (existing && existing->kind == kDirectory) return existing;
  }
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->permissions = kind == kDirectory ? 0755 : kind == kSymlink ? 0777 : 0644;
  node->inode = next_inode_++;
  parent->put(name, node);
  return node;
}

void MemoryDisk::add_dir(const std::string& path) {
  make(path, kDirectory);
}

void MemoryDisk::add_file(const std::string& path, std::string bytes) {
  make(path, kRegular)->data = std::move(bytes);
}

void MemoryDisk::add_symlink(const std::string& path, std::string target) {
  make(path, kSymlink)->data = std::move(target);
}

void MemoryDisk::add_fifo(const std::string& path) {
  make(path, kOther);
}

void MemoryDisk::set_owner_write(const std::string& path, bool writable) {
  uint32_t& permissions = must_walk(path, true).node->permissions;
  permissions = writable ? permissions | 0200 : permissions & ~0200u;
}

// Changes a link itself, not its target, whereas set_mode and set_owner_write follow links.
void MemoryDisk::set_owner(const std::string& path, uint32_t owner, uint32_t group) {
  const NodePtr node = must_walk(path, false).node;
  node->owner = owner;
  node->group = group;
}

void MemoryDisk::set_mode(const std::string& path, uint32_t mode) {
  must_walk(path, true).node->permissions = mode & 07777;
}

bool MemoryDisk::trusted(const Node& dir, const Node& entry) const {
  return entry_trusted(DirOwner{dir.permissions, dir.owner}, entry.owner, user_);
}

// The sticky bit's rule for removing or replacing a name: root, the entry's owner and the
// directory's owner may. In a 01777 directory of user 1001, user 1001 may remove an entry of user
// 1002, but user 1003 may not.
bool MemoryDisk::sticky_allows(const Node& dir, const Node& entry) const {
  return (dir.permissions & 01000) == 0 || user_ == 0 || entry.owner == user_ || dir.owner == user_;
}

void MemoryDisk::fill(const Node& node, HostStat& out) const {
  out.kind = node.kind == kRegular     ? HostKind::regular
             : node.kind == kDirectory ? HostKind::directory
             : node.kind == kSymlink   ? HostKind::link
                                       : HostKind::other;
  // One device for the whole tree, so the inode alone tells two nodes apart.
  out.device = 1;
  out.inode = node.inode;
  out.owner_write = (node.permissions & 0200) != 0;
  out.permissions = node.permissions;
  out.owner = node.owner;
  out.group = node.group;
  out.size = node.kind == kRegular ? node.data.size() : 0;
}

void MemoryDisk::set_dos_attributes(const std::string& path, std::string value) {
  set_attribute(path, kDosAttribute, std::move(value));
}

void MemoryDisk::set_attribute(const std::string& path, const std::string& name,
                               std::string value) {
  must_walk(path, true).node->attributes[name] = std::move(value);
}

std::map<std::string, std::string> MemoryDisk::attributes_of(const std::string& path) const {
  return must_walk(path, true).node->attributes;
}

void MemoryDisk::set_working_directory(const std::string& path) {
  // The canonical path is kept, so cwd_ is absolute and has no links in it when walk puts it in
  // front of a relative path.
  cwd_ = must_walk(path, true).path;
}

// True for a dangling link too, since a last link is not followed.
bool MemoryDisk::exists(const std::string& path) const {
  Found f;
  return walk(path, false, f) == 0;
}

std::string MemoryDisk::contents(const std::string& path) const {
  const Found f = must_walk(path, true);
  if (f.node->kind != kRegular) throw std::logic_error("MemoryDisk: not a file " + path);
  return f.node->data;
}

// In the order of the entries, not sorted: a replaced name keeps its place.
std::vector<std::string> MemoryDisk::names(const std::string& dir) const {
  std::vector<std::string> out;
  for (const auto& entry : must_walk(dir, true).node->entries) out.push_back(entry.first);
  return out;
}

// The paths are canonical, whatever form the call was given: with /board as working directory,
// renaming A to B reads "rename /board/A /board/B".
std::string MemoryDisk::Change::line() const {
  switch (kind) {
    case Kind::create:
      return "create " + path;
    case Kind::truncate:
      return "truncate " + path;
    case Kind::rename:
      return "rename " + path + " " + to;
    case Kind::exchange:
      return "exchange " + path + " " + to;
    case Kind::unlink:
      return "unlink " + path;
    case Kind::link:
      return "link " + path;
    case Kind::hard_link:
      return "hard-link " + path + " " + to;
    case Kind::sync_dir:
      return "sync-dir " + path;
    case Kind::user:
      return "user " + std::to_string(user) + " " + std::to_string(group);
  }
  return {};
}

std::vector<std::string> MemoryDisk::change_lines() const {
  std::vector<std::string> out;
  for (const Change& c : changes_) out.push_back(c.line());
  return out;
}

std::vector<std::string> MemoryDisk::created() const {
  std::vector<std::string> out;
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::create) out.push_back(c.path);
  }
  return out;
}

std::vector<std::string> MemoryDisk::removed() const {
  std::vector<std::string> out;
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::unlink) out.push_back(c.path);
  }
  return out;
}

// Depth first, in listing order. Links are printed and not followed, so a loop of links cannot
// make it run on. An owner and group of 0:0 are left out.
void MemoryDisk::dump_node(const Node& node, const std::string& path, std::string& out) const {
  for (const auto& [name, child] : node.entries) {
    // The sum is made first and name is appended to that temporary; p is a copy, so it outlives
    // it.
    const std::string p = path + "/" += name;
    switch (child->kind) {
      case kDirectory:
        out += "d " + p;
        break;
      case kRegular:
        out += "f " + p + " (" + std::to_string(child->data.size()) + " bytes)";
        break;
      case kSymlink:
        out += "l " + p + " -> " + child->data;
        break;
      default:
        out += "? " + p;
        break;
    }
    if (child->kind != kSymlink && (child->permissions & 0200) == 0) out += " [read-only]";
    if ((child->permissions & 01000) != 0) out += " [sticky]";
    if (child->owner != 0 || child->group != 0) {
      out += " [owner " + std::to_string(child->owner) + ":" + std::to_string(child->group) + "]";
    }
    for (const auto& [attribute, value] : child->attributes) {
      out += " [" + attribute + " " + value + "]";
    }
    out += '\n';
    if (child->kind == kDirectory) dump_node(*child, p, out);
  }
}

std::string MemoryDisk::dump() const {
  std::string out = "working directory " + cwd_ + "\n";
  dump_node(*root_, "", out);
  return out;
}

// The path part is looked for in the path as the caller gave it or, for a call on a handle, in the
// canonical path noted at opening. An empty part fits every path.
void MemoryDisk::fail_next(Op op, std::string path_part, int err, int count) {
  faults_.push_back(Fault{op, std::move(path_part), err, count});
}

void MemoryDisk::throw_next(Op op, std::string path_part) {
  faults_.push_back(Fault{op, std::move(path_part), kThrows, 1});
}

// With passes 2, the first two matching calls go on, the third fails with err, and the fault is
// then used up.
void MemoryDisk::fail_after(Op op, std::string path_part, int passes, int err) {
  faults_.push_back(Fault{op, std::move(path_part), err, 1, passes});
}

// The lock is on the node and not on the name, as with flock, so the file must exist already. It
// lasts until wait_lock ends it.
void MemoryDisk::hold_file_lock_elsewhere(const std::string& path, bool removes_name) {
  Found f = must_walk(path, false);
  foreign_file_locks_.push_back(ForeignLock{f.node, f.path, removes_name});
}

// Faults are tried in the order they were set, and the first one that fits and has no passes left
// decides the call. Those set later do not see that call, so their passes are not spent on it.
int MemoryDisk::fault(Op op, const std::string& path, const std::string& other) {
  for (Fault& f : faults_) {
    if (f.op != op || f.count <= 0) continue;
    if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos &&
        other.find(f.path_part) == std::string::npos) {
      continue;
    }
    if (f.passes > 0) {
      // The pass is spent but the search goes on: a later fault can still hit this same call.
      --f.passes;
      continue;
    }
    --f.count;
    // Spent before it throws, so the same call goes through when it is made again.
    if (f.err == kThrows) throw std::bad_alloc();
    return f.err;
  }
  return 0;
}

int MemoryDisk::stat(const std::string& path, HostStat& out) {
  if (const int err = fault(Op::stat, path)) return err;
  Found f;
  if (const int err = walk(path, true, f, true)) return err;
  fill(*f.node, out);
  return 0;
}

int MemoryDisk::stat_handle(int handle, HostStat& out) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::stat_handle, h->second.path)) return err;
  fill(*h->second.node, out);
  return 0;
}

int MemoryDisk::look(const std::string& path, HostStat& out) {
  if (const int err = fault(Op::look, path)) return err;
  Found f;
  if (const int err = walk(path, false, f, true)) return err;
  fill(*f.node, out);
  return 0;
}

int MemoryDisk::real_path(const std::string& path, std::string& out) {
  if (const int err = fault(Op::real_path, path)) return err;
  Found f;
  const int err = walk(path, true, f, true);
  if (err == 0 || (err == ENOENT && f.parent)) out = f.path;  // f.parent: only the last is missing
  return err;
}

int MemoryDisk::list(const std::string& dir, std::string& names_out,
                     std::vector<EntryKind>& kinds) {
  if (const int err = fault(Op::list, dir)) return err;
  Found f;
  if (const int err = walk(dir, true, f, true)) return err;
  if (f.node->kind != kDirectory) return ENOTDIR;
  names_out.clear();
  kinds.clear();
  // Names and kinds are filled in step: the kind at index i belongs to the name before the NUL
  // number i + 1.
  for (const auto& entry : f.node->entries) {
    names_out.append(entry.first);
    names_out.push_back('\0');
    kinds.push_back(kinds_listed_ ? entry_kind_of(entry.second->kind) : EntryKind::unknown);
  }
  return 0;
}

int MemoryDisk::attributes(const std::string& path, bool follow_last, std::string& out) {
  if (const int err = fault(Op::dos_attributes, path)) return err;
  Found f;
  if (const int err = walk(path, follow_last, f, true)) return err;
  const auto value = f.node->attributes.find(kDosAttribute);
  // ENODATA tells an entry without the attribute from a missing entry, which is ENOENT.
  if (value == f.node->attributes.end()) return ENODATA;
  out = value->second;
  return 0;
}

int MemoryDisk::dos_attributes(const std::string& path, std::string& out) {
  return attributes(path, true, out);
}

// The two read modes need an existing entry; the others empty an existing file or make a new one,
// and create_exclusive takes nothing but a free name. The handle keeps the node, so it goes on
// working after the name is removed or replaced.
int MemoryDisk::open(const std::string& path, HostOpen how, int& handle) {
  if (const int err = fault(Op::open, path)) return err;
  Found f;
  const bool follow = how != HostOpen::create_exclusive && how != HostOpen::read_entry;
  const int err = walk(path, follow, f, true);
  NodePtr node = f.node;
  if (how == HostOpen::read) {
    if (err) return err;
  } else if (how == HostOpen::read_entry) {
    if (err) return err;
    if (node->kind == kSymlink) return ELOOP;
  } else if (err == 0) {
    // A dangling link ends here as well, since follow is false: an exclusive creation does not go
    // through a link, as with O_EXCL.
    if (how == HostOpen::create_exclusive) return EEXIST;
    if (node->kind == kDirectory) return EISDIR;
    if (node->kind != kRegular) return ENXIO;  // a FIFO without a reader, opened without waiting
    if (f.parent && !trusted(*f.parent, *node)) return EACCES;
    node->data.clear();
    changes_.push_back({Change::Kind::truncate, f.path, {}});
  } else if (err == ENOENT && f.parent) {
    // Parent and name come from the end of the walk, so a plain creation through a dangling link
    // makes the file where the link leads and not beside it.
    node = std::make_shared<Node>();
    node->kind = kRegular;
    node->permissions = how == HostOpen::create_exclusive ? 0600 : 0644;
    node->owner = user_;
    node->inode = next_inode_++;
    f.parent->put(f.name, node);
    changes_.push_back({Change::Kind::create, f.path, {}});
  } else {
    return err;
  }
  handle = next_handle_++;
  // A handle is for reading or for writing, not both: read refuses a writable one, and write
  // refuses the others.
  handles_[handle] = Handle{node, f.path, 0, how != HostOpen::read && how != HostOpen::read_entry};
  return 0;
}

// Returns the bytes read, 0 at the end, or an errno made negative so that it cannot be taken for a
// count.
long MemoryDisk::read(int handle, char* buffer, std::size_t size) {
  const auto h = handles_.find(handle);
  if (h == handles_.end() || h->second.writable) return -EBADF;
  // Counted before the fault is asked for, so a read that fails by a fault counts too.
  ++read_calls_;
  if (const int err = fault(Op::read, h->second.path)) return -err;
  const Node& node = *h->second.node;
  if (node.kind == kDirectory) return -EISDIR;
  if (node.kind != kRegular) return 0;
  std::size_t& offset = h->second.offset;
  // With 10 bytes of data, offset 8 and size 4 this gives 2, and the next read 0. An offset beyond
  // the data, after another open emptied the file, gives 0 too instead of wrapping round.
  std::size_t n = offset < node.data.size() ? node.data.size() - offset : 0;
  n = std::min(n, size);
  if (read_limit_ > 0) n = std::min(n, read_limit_);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): raw bytes, not a C string
  std::memcpy(buffer, node.data.data() + offset, n);
  offset += n;
  return static_cast<long>(n);
}

long MemoryDisk::write(int handle, const char* buffer, std::size_t size) {
  const auto h = handles_.find(handle);
  if (h == handles_.end() || !h->second.writable) return -EBADF;
  if (const int err = fault(Op::write, h->second.path)) return -err;
  std::size_t n = size;
  if (write_limit_ > 0) n = std::min(n, write_limit_);
  // Free space cuts a write short before it fails one: with 4 bytes left, a write of 10 takes 4
  // and the next one gets ENOSPC. Removing or emptying a file gives no space back.
  if (space_) {
    if (*space_ == 0 && size > 0) return -ENOSPC;
    n = std::min(n, *space_);
    *space_ -= n;
  }
  std::string& data = h->second.node->data;
  std::size_t& offset = h->second.offset;
  // At the end of the file this makes room for the bytes. If another open has emptied the file
  // meanwhile, it also fills the gap before offset with NULs.
  if (data.size() < offset + n) data.resize(offset + n);
  data.replace(offset, n, buffer, n);
  offset += n;
  return static_cast<long>(n);
}

// Like O_TMPFILE: the node is in no directory, so it goes with its handle unless link_unnamed
// names it first. The path noted for the handle is the directory's, and faults on its writes are
// matched against that.
int MemoryDisk::open_unnamed(const std::string& dir, int& handle) {
  if (const int err = fault(Op::open_unnamed, dir)) return err;
  Found f;
  if (const int err = walk(dir, true, f, true)) return err;
  if (f.node->kind != kDirectory) return ENOTDIR;
  if (refuse_unnamed_) return EOPNOTSUPP;
  auto node = std::make_shared<Node>();
  node->kind = kRegular;
  node->permissions = 0600;
  node->owner = user_;
  node->inode = next_inode_++;
  handle = next_handle_++;
  handles_[handle] = Handle{node, f.path, 0, true};
  return 0;
}

// The name must be free, so this cannot replace a file. The handle stays open on the same node,
// and later writes show under the new name.
int MemoryDisk::link_unnamed(int handle, const std::string& path) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::link_unnamed, path)) return err;
  Found f;
  const int err = walk(path, false, f, true);
  if (err == 0) return EEXIST;
  if (err != ENOENT || !f.parent) return err;
  f.parent->put(f.name, h->second.node);
  changes_.push_back({Change::Kind::link, f.path, {}});
  return 0;
}

int MemoryDisk::set_permissions(int handle, uint32_t permissions) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  h->second.node->permissions = permissions & 07777;
  return 0;
}

int MemoryDisk::attributes(int handle, std::vector<HostAttribute>& out) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  out.clear();
  for (const auto& [name, value] : h->second.node->attributes) {
    out.push_back(HostAttribute{name, value});
  }
  return 0;
}

int MemoryDisk::set_attribute(int handle, const std::string& name, const std::string& value) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::set_attribute, h->second.path, name)) return err;
  h->second.node->attributes[name] = value;
  return 0;
}

int MemoryDisk::set_owner(int handle, uint32_t owner, uint32_t group) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::set_owner, h->second.path)) return err;
  h->second.node->owner = owner;
  h->second.node->group = group;
  return 0;
}

// Leaves no line in changes_, unlike sync_directory.
int MemoryDisk::sync(int handle) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  return fault(Op::sync, h->second.path);
}

int MemoryDisk::close(int handle) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  const int err = fault(Op::close, h->second.path);
  // The handle goes even when a fault makes close fail, as a descriptor does on Linux, so a second
  // close gets EBADF. A lock held through it goes with it.
  handles_.erase(h);
  return err;
}

// Both ends are checked before anything moves, so a refusal leaves the tree as it was. Last links
// are not followed: the link itself is moved or replaced.
int MemoryDisk::rename(const std::string& from, const std::string& to) {
  if (const int err = fault(Op::rename, from, to)) return err;
  Found source;
  if (const int err = walk(from, false, source, true)) return err;
  // The root has no parent to take it out of.
  if (!source.parent) return EBUSY;
  if (!trusted(*source.parent, *source.node)) return EACCES;
  if (!sticky_allows(*source.parent, *source.node)) return EPERM;
  Found target;
  const int err = walk(to, false, target, true);
  if (err != 0 && !(err == ENOENT && target.parent)) return err;
  if (err == 0) {
    if (!trusted(*target.parent, *target.node)) return EACCES;
    // Two hard links to one file: as POSIX has it, the rename succeeds, does nothing and leaves
    // both names.
    if (target.node == source.node) return 0;
    if (!sticky_allows(*target.parent, *target.node)) return EPERM;
    if (target.node->kind == kDirectory && source.node->kind != kDirectory) return EISDIR;
    if (target.node->kind != kDirectory && source.node->kind == kDirectory) return ENOTDIR;
  }
  const NodePtr node = source.node;
  source.parent->drop(source.name);
  target.parent->put(target.name, node);  // over an existing name: in its place
  changes_.push_back({Change::Kind::rename, source.path, target.path});
  return 0;
}

int MemoryDisk::exchange(const std::string& a, const std::string& b) {
  // Shares Op::rename with rename, so a fault set once is used up by whichever of the two comes
  // first.
  if (const int err = fault(Op::rename, a, b)) return err;
  Found one;
  Found two;
  if (const int err = walk(a, false, one, true)) return err;
  if (const int err = walk(b, false, two, true)) return err;
  if (!one.parent || !two.parent) return EBUSY;
  if (!trusted(*one.parent, *one.node) || !trusted(*two.parent, *two.node)) return EACCES;
  if (!sticky_allows(*one.parent, *one.node) || !sticky_allows(*two.parent, *two.node)) {
    return EPERM;
  }
  // EINVAL is what Linux gives for an exchange on a file system that does not support it. It comes
  // after the other checks, so a missing or refused entry is told first.
  if (refuse_exchange_) return EINVAL;
  const NodePtr first = one.node;
  one.parent->put(one.name, two.node);
  two.parent->put(two.name, first);
  changes_.push_back({Change::Kind::exchange, one.path, two.path});
  return 0;
}

// Answers with the ownership checks that rename and unlink make on an existing name, changing
// nothing and taking no fault.
int MemoryDisk::may_replace(const std::string& path) {
  Found f;
  if (const int err = walk(path, false, f, true)) return err;
  if (!trusted(*f.parent, *f.node)) return EACCES;
  return sticky_allows(*f.parent, *f.node) ? 0 : EPERM;
}

int MemoryDisk::link(const std::string& from, const std::string& to) {
  if (const int err = fault(Op::link, from, to)) return err;
  Found source;
  if (const int err = walk(from, false, source, true)) return err;
  Found target;
  const int err = walk(to, false, target, true);
  if (err == 0) return EEXIST;  // as on Linux, a taken name is told before a refusal
  if (err != ENOENT || !target.parent) return err;
  // EPERM is also what Linux answers on a file system without hard links.
  if (source.node->kind == kDirectory || refuse_hard_links_) return EPERM;
  target.parent->put(target.name, source.node);
  changes_.push_back({Change::Kind::hard_link, source.path, target.path});
  return 0;
}

// The numbers set by the test come first, then a fixed series, so runs can be repeated. The count
// includes the set ones: after two of them the third number is 0x5eed000000000002.
uint64_t MemoryDisk::random_number() {
  const uint64_t drawn = random_drawn_++;
  if (drawn < random_.size()) return random_[drawn];
  return 0x5eed000000000000ULL + drawn;
}

int MemoryDisk::unlink(const std::string& path) {
  if (const int err = fault(Op::unlink, path)) return err;
  Found f;
  if (const int err = walk(path, false, f, true)) return err;
  // Comes before the lines that use f.parent, because the root is a directory and has none.
  if (f.node->kind == kDirectory) return EISDIR;
  if (!trusted(*f.parent, *f.node)) return EACCES;
  if (!sticky_allows(*f.parent, *f.node)) return EPERM;
  f.parent->drop(f.name);
  changes_.push_back({Change::Kind::unlink, f.path, {}});
  return 0;
}

int MemoryDisk::sync_directory(const std::string& dir) {
  if (const int err = fault(Op::sync_directory, dir)) return err;
  Found f;
  if (const int err = walk(dir, true, f, true)) return err;
  if (f.node->kind != kDirectory) return ENOTDIR;
  // Recorded so that a test can see whether the sync came before or after the renames it should
  // follow.
  changes_.push_back({Change::Kind::sync_dir, f.path, {}});
  return 0;
}

int MemoryDisk::working_directory(std::string& out) {
  out = cwd_;
  return 0;
}

// Opens or makes the file without locking it; try_lock or wait_lock come next. made is true just
// when this call created the file, and an existing one keeps its contents.
int MemoryDisk::open_lock_file(const std::string& path, int& handle, bool& made) {
  made = false;
  if (const int err = fault(Op::open_lock_file, path)) return err;
  Found f;
  const int err = walk(path, false, f, true);
  NodePtr node = f.node;
  if (err == 0) {
    if (node->kind == kSymlink) return ELOOP;
  } else if (err == ENOENT && f.parent) {
    node = std::make_shared<Node>();
    node->kind = kRegular;
    node->permissions = 0600 & new_file_permissions_;
    node->owner = user_;
    node->inode = next_inode_++;
    f.parent->put(f.name, node);
    changes_.push_back({Change::Kind::create, f.path, {}});
    made = true;
  } else {
    return err;
  }
  handle = next_handle_++;
  handles_[handle] = Handle{node, f.path, 0, false};
  return 0;
}

int MemoryDisk::try_lock(int handle) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::try_lock, h->second.path)) return err;
  const NodePtr& node = h->second.node;
  // Locks are compared by node: a new file under the same name is a different lock. Two handles of
  // this disk on one file also shut each other out, as two separate openings do with flock.
  for (const ForeignLock& held : foreign_file_locks_) {
    if (held.node == node) return EWOULDBLOCK;
  }
  for (const auto& [other, held] : handles_) {
    if (other != handle && held.node == node && held.locked) return EWOULDBLOCK;
  }
  h->second.locked = true;
  return 0;
}

// Does not really wait: the other holder is made to end at once, and the lock is taken. Returns
// EINTR if a signal let in by open is pending.
int MemoryDisk::wait_lock(int handle, const sigset_t& open) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  // Runs before the signals are looked at, so a signal the test raises here ends this same wait.
  if (lock_wait_begins_) lock_wait_begins_();
  // As the real wait opens the signals held back: one that is pending ends it.
  constexpr timespec kNow{0, 0};
  if (::ppoll(nullptr, 0, &kNow, &open) < 0 && errno == EINTR) return EINTR;
  if (const int err = fault(Op::wait_lock, h->second.path)) return err;
  const NodePtr node = h->second.node;
  for (const auto& [other, held] : handles_) {
    // The holder is in this same process and could not let go during the wait, so a real wait
    // would hang; the error shows that in a test instead.
    if (other != handle && held.node == node && held.locked) return EDEADLK;  // never let go
  }
  for (auto held = foreign_file_locks_.begin(); held != foreign_file_locks_.end(); ++held) {
    if (held->node != node) continue;
    // The other run ends, removing its lock file first if it does.
    Found f;
    // Removed just when the path still leads to that node, and not put into changes_, as it is not
    // this run's doing. The lock taken below is then on a file without a name, which
    // names_lock_file reports as ESTALE.
    if (held->removes_name && walk(held->path, false, f) == 0 && f.node == node) {
      f.parent->drop(f.name);
    }
    foreign_file_locks_.erase(held);
    break;
  }
  h->second.locked = true;
  return 0;
}

// Asks whether path still names the file behind handle. ESTALE, for a missing name or another node
// there, means that the lock no longer keeps out a run that opens the path afresh.
int MemoryDisk::names_lock_file(int handle, const std::string& path) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::stat, path)) return err;
  Found f;
  const int err = walk(path, false, f, true);
  if (err == ENOENT || (err == 0 && f.node != h->second.node)) return ESTALE;
  return err;
}

int MemoryDisk::remove_lock_file(int handle, const std::string& path) {
  const auto h = handles_.find(handle);
  if (h == handles_.end()) return EBADF;
  if (const int err = fault(Op::unlink, path)) return err;
  Found f;
  if (const int err = walk(path, false, f, true)) return err == ENOENT ? ESTALE : err;
  // The name may by now belong to a lock file made by another run; removing that one would let a
  // third run make and lock its own beside it.
  if (f.node != h->second.node) return ESTALE;
  f.parent->drop(f.name);
  changes_.push_back({Change::Kind::unlink, f.path, {}});
  return 0;
}

// Works just once for a user other than 0, since user 0 alone may change. The group goes into the
// record only: nodes made later get the new user as owner and keep group 0.
int MemoryDisk::become_user(uint32_t user, uint32_t group) {
  if (const int err = fault(Op::become_user, "")) return err;
  if (user_ != 0) return EPERM;
  user_ = user;
  changes_.push_back({Change::Kind::user, {}, {}, user, group});
  return 0;
}

int MemoryDisk::directory_times(const std::string& dir, DirTimes& out) {
  if (const int err = fault(Op::directory_times, dir)) return err;
  Found f;
  if (const int err = walk(dir, true, f, true)) return err;
  // With the clock stopped the stamps are the same whatever has changed, so a caller cannot tell a
  // change from them.
  if (clock_stopped_) {
    out = DirTimes{};
    return 0;
  }
  constexpr int64_t kSecond = 1'000'000'000;
  // One second for each change, so no two states of a directory share a stamp, and now lies 1000
  // seconds later: after 3 changes, modified is second 3 and now is second 1003.
  out.modified_ns = out.changed_ns = f.node->entry_changes * kSecond;
  out.now_ns = out.modified_ns + 1000 * kSecond;
  return 0;
}

int MemoryDisk::entry_attributes(const std::string& path, std::string& out) {
  return attributes(path, false, out);
}

// Nothing to write back in memory, so just the handle is checked.
int MemoryDisk::start_writeback(int handle, uint64_t /*offset*/, uint64_t /*length*/) {
  return handles_.count(handle) != 0 ? 0 : EBADF;
}

}  // namespace bultex
