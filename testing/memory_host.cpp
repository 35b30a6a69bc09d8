/*
 * Keeps a tree of nodes in memory and answers the calls of a host's file system on it, with the
 * errors Linux gives. A call on a held directory has its name resolved to a node, or to the place
 * where one could be made, then checks rights and refusals, and only then changes the tree and
 * notes the change in the log. Open files register with the host by number, and locks are found by
 * looking through them. Held directories and files keep a reference to the host and update its
 * books when they go, so the host must outlive them.
 */
#include "testing/memory_host.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "run/dos/host_path.h"

namespace bultex {

namespace {

enum Kind { kDirectory, kRegular, kSymlink, kOther };

// One resolution follows up to 40 links; the 41st ends it with ELOOP, which also stops links that
// lead round in a circle.
constexpr int kMaxLinks = 40;
// A link's target may be this long for read_link to return it; one byte more gives ENAMETOOLONG.
constexpr std::size_t kLongestPath = 4095;
// Nanoseconds in a second. Ticks are counted as whole seconds, so two changes of entries never
// share a time while the clock runs.
constexpr int64_t kSecond = 1'000'000'000;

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

// One thing in the tree, whatever its names. A file may stand under several names (hard links) or
// none (unnamed, or unlinked while open) and lives as long as an entry or a handle holds it. Its
// name is therefore kept in the directory's entries; only a directory also knows its own place.
struct MemoryHost::Node {
  int kind = kRegular;
  std::string data;  // the bytes of a regular file, the target of a link
  uint32_t permissions = 0644;
  uint32_t owner = 0;
  uint32_t group = 0;
  std::map<std::string, std::string> attributes;  // extended attributes, by name
  uint64_t inode = 0;
  // A vector rather than a map, so that listings come in the order entries were made. Names are
  // unique because put replaces an existing one where it stands.
  std::vector<std::pair<std::string, NodePtr>> entries;  // a directory's, in order
  // Files keep 0 here: writing to them moves no tick, and their times are reported as 0.
  int64_t stamp = 0;  // a directory's: the tick of its last change of entries
  // A directory's place: the directory that holds it and its name there (none for the root and
  // for a directory no longer in the tree).
  std::weak_ptr<Node> parent;
  // Means something only while parent is set; put writes both together, and drop clears only
  // parent.
  std::string name;

  NodePtr child(const std::string& n) const {
    for (const auto& [entry, node] : entries) {
      if (entry == n) return node;
    }
    return nullptr;
  }
};

// A directory held: a node, or the root, to which names are absolute paths (relative ones
// start from the working directory, as at AT_FDCWD).
class MemoryDir final : public HostDir {
 public:
  using NodePtr = MemoryHost::NodePtr;
  using Found = MemoryHost::Found;
  using Links = MemoryHost::Links;

  // The root is left out of the count: it is the host's own and stays for the host's whole life,
  // whereas the others are handles that a caller must give back.
  MemoryDir(MemoryHost& host, NodePtr node, bool is_root, DirOpen how)
      : host_(host), node_(std::move(node)), is_root_(is_root), how_(how) {
    if (!is_root_) ++host_.held_dirs_;
  }
  ~MemoryDir() override {
    if (!is_root_) --host_.held_dirs_;
  }
  MemoryDir(const MemoryDir&) = delete;
  MemoryDir& operator=(const MemoryDir&) = delete;

  // Answers from the node and not from a name, so it still works once the directory has been
  // replaced or moved.
  int stat(HostStat& out) override {
    host_.fill(*node_, out);
    return 0;
  }
  int look(const std::string& name, HostStat& out) override {
    Found f;
    if (const int err = find(name, Links::on_the_way, f)) return err;
    host_.fill(*f.node, out);
    return 0;
  }
  // The target and the stat come from the same node, so they belong together. A name that holds
  // something other than a link gives EAGAIN, and target is left as it was on every failure.
  int read_link(const std::string& name, std::string& target, HostStat& link) override {
    Found f;
    if (const int err = find(name, Links::on_the_way, f)) return err;
    if (f.node->kind != kSymlink) return EAGAIN;
    if (f.node->data.size() > kLongestPath) return ENAMETOOLONG;
    target = f.node->data;
    host_.fill(*f.node, link);
    return 0;
  }
  int open_dir(const std::string& name, DirOpen how, std::unique_ptr<HostDir>& out) override {
    return dir_at(name, Links::on_the_way, how, out);
  }
  int open(const std::string& name, FileOpen how, uint32_t mode,
           std::unique_ptr<HostFile>& out) override {
    return file_at(name, Links::on_the_way, how, mode, out);
  }
  // The whole of rest is resolved in one call with Links::none, so a link anywhere in it, the last
  // component included, ends in ELOOP instead of being followed.
  int dir_beneath(const std::string& rest, DirOpen how, std::unique_ptr<HostDir>& out) override {
    return dir_at(rest, Links::none, how, out);
  }
  int file_beneath(const std::string& rest, FileOpen how, uint32_t mode,
                   std::unique_ptr<HostFile>& out) override {
    return file_at(rest, Links::none, how, mode, out);
  }
  int list(std::string& names, std::vector<EntryKind>& kinds) override;
  int rename(const std::string& name, HostDir& to, const std::string& to_name, Rename how) override;
  int link(const std::string& name, HostDir& to, const std::string& to_name) override;
  int link_file(HostFile& file, const std::string& name) override;
  int unlink(const std::string& name) override;
  // A directory held only as a path cannot be synced, as with O_PATH on Linux, and neither can the
  // root. The sync changes nothing in the tree; it is logged so that its place among the other
  // changes can be seen.
  int sync() override {
    if (is_root_ || how_ != DirOpen::read) return EBADF;
    host_.record({MemoryHost::Change::Kind::sync_dir, host_.path_of(*node_), {}});
    return 0;
  }
  // The entry itself is asked, never the file a link points to: a link has no attributes to tell
  // and gives ENODATA.
  int entry_attribute(const std::string& name, const std::string& attribute,
                      std::string& out) override {
    Found f;
    if (const int err = find(name, Links::on_the_way, f)) return err;
    const auto value = f.node->attributes.find(attribute);
    if (f.node->kind == kSymlink || value == f.node->attributes.end()) return ENODATA;
    out = value->second;
    return 0;
  }

 private:
  // Passes true for searched, so every directory on the way must grant the running user search
  // permission. From the root, a relative name starts at the working directory, which is looked up
  // anew for each call.
  int find(const std::string& name, Links links, Found& out) const {
    return host_.resolve(is_root_ ? host_.cwd_node() : node_, name, links, out, true);
  }
  // An entry a call acts on, not a directory named by ".", ".." or "/".
  static bool is_entry(const Found& f) { return f.parent != nullptr && !f.name.empty(); }
  int dir_at(const std::string& name, Links links, DirOpen how, std::unique_ptr<HostDir>& out);
  int file_at(const std::string& name, Links links, FileOpen how, uint32_t mode,
              std::unique_ptr<HostFile>& out);

  MemoryHost& host_;
  NodePtr node_;
  bool is_root_;
  DirOpen how_;
};

// An open file, numbered among the host's open files; closed when it goes.
class MemoryFile final : public HostFile {
 public:
  using NodePtr = MemoryHost::NodePtr;

  // The host keeps a bare pointer to this object under its id, which is why a file can be neither
  // copied nor moved and must take itself out again in close.
  MemoryFile(MemoryHost& host, NodePtr node, std::string path, bool readable, bool writable)
      : host_(host),
        node_(std::move(node)),
        path_(std::move(path)),
        id_(host.next_id_++),
        readable_(readable),
        writable_(writable) {
    host_.files_[id_] = this;
  }
  // After an explicit close this second one only returns EBADF, which is dropped.
  ~MemoryFile() override { close(); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int id() const override { return id_; }
  long read(char* buffer, std::size_t size) override;
  long write(const char* buffer, std::size_t size) override;
  int sync() override { return open_ ? 0 : EBADF; }
  int stat(HostStat& out) override {
    if (!open_) return EBADF;
    host_.fill(*node_, out);
    return 0;
  }
  // The offset stays where it was, as with ftruncate: after 10 bytes written and a truncate,
  // writing 2 more gives a file of 12 bytes, the first 10 of them zero.
  int truncate() override {
    if (!open_) return EBADF;
    if (!writable_ || node_->kind != kRegular) return EINVAL;
    node_->data.clear();
    host_.record({MemoryHost::Change::Kind::truncate, path_, {}});
    return 0;
  }
  // Changes the node, so the new bits show under every name of the file. The mask keeps the set-id
  // and sticky bits along with the nine permission bits.
  int set_permissions(uint32_t permissions) override {
    if (!open_) return EBADF;
    node_->permissions = permissions & 07777;
    return 0;
  }
  int set_owner(uint32_t owner, uint32_t group) override {
    if (!open_) return EBADF;
    node_->owner = owner;
    node_->group = group;
    return 0;
  }
  // Comes out sorted by attribute name, since the node keeps them in a map; what out held before
  // is cleared.
  int attributes(std::vector<HostAttribute>& out) override {
    if (!open_) return EBADF;
    out.clear();
    for (const auto& [name, value] : node_->attributes) out.push_back(HostAttribute{name, value});
    return 0;
  }
  int attribute(const std::string& name, std::string& out) override {
    if (!open_) return EBADF;
    const auto value = node_->attributes.find(name);
    if (value == node_->attributes.end()) return ENODATA;
    out = value->second;
    return 0;
  }
  int set_attribute(const std::string& name, const std::string& value) override {
    if (!open_) return EBADF;
    node_->attributes[name] = value;
    return 0;
  }
  int try_lock() override;
  int wait_lock(const sigset_t& open) override;
  int start_writeback(uint64_t /*offset*/, uint64_t /*length*/) override {
    return open_ ? 0 : EBADF;
  }
  // Leaving files_ also gives up the lock, because locked_elsewhere looks only at files registered
  // there. The node itself lives on while an entry or another handle holds it.
  int close() override {
    if (!open_) return EBADF;
    open_ = false;
    host_.files_.erase(id_);
    return 0;
  }

  const NodePtr& node() const { return node_; }
  const std::string& path() const { return path_; }
  bool is_open() const { return open_; }

 private:
  // Another open file of the node holds its lock.
  bool locked_elsewhere() const {
    // A lock belongs to the open file and not to the node, as with flock: two handles on one file
    // shut each other out even within one process, while a handle that locks again does not meet
    // itself.
    for (const auto& [id, file] : host_.files_) {
      if (file != this && file->node_ == node_ && file->locked_) return true;
    }
    return false;
  }

  MemoryHost& host_;
  NodePtr node_;
  // Not updated by a later rename or unlink: the log of a truncate and file_path go on telling the
  // path of the opening.
  std::string path_;  // canonical, where it was opened (an unnamed file: its directory)
  int id_;
  bool readable_;
  bool writable_;
  bool open_ = true;
  // Set by try_lock and wait_lock and never cleared; closing the file is what lets the lock go.
  bool locked_ = false;
  std::size_t offset_ = 0;
};

// The host.

MemoryHost::MemoryHost(const std::string& working_directory) : root_(std::make_shared<Node>()) {
  root_->kind = kDirectory;
  root_->permissions = 0755;
  root_->inode = next_inode_++;
  // The handle that root() gives out, made once and kept by the host.
  root_dir_ = std::make_unique<MemoryDir>(*this, root_, true, DirOpen::path);
  // Set before add_dir, since a relative path given for the working directory is made from cwd_.
  // The directory must then exist before set_working_directory, which throws otherwise.
  cwd_ = "/";
  add_dir(working_directory);
  set_working_directory(working_directory);
}

MemoryHost::~MemoryHost() = default;

// The working directory is kept as a path and walked each time, so whatever directory stands there
// now is used. If none does any more, the root takes its place.
MemoryHost::NodePtr MemoryHost::cwd_node() const {
  Found f;
  if (resolve(root_, cwd_, Links::all, f) == 0 && f.node->kind == kDirectory) return f.node;
  return root_;
}

// Works through a queue of components, putting a link's target at its front. On success out has
// the node, with parent and name if it is an entry. If only the last component is missing, ENOENT
// comes with parent and name set: the place where create, rename and link put an entry. Links::all
// follows a last link, on_the_way returns it, none refuses any link, and none_on_the_way refuses
// those before the last and returns a last one.
int MemoryHost::resolve(const NodePtr& start, const std::string& path, Links links, Found& out,
                        bool searched) const {
  out = Found{};
  if (path.empty()) return ENOENT;
  std::deque<std::string> todo;
  // The components, and "." after the last where the path ends in a directory ("a/", "a/."), so
  // that a link there is followed and anything but a directory refused.
  const auto components = [](const std::string& p) {
    // "a/" becomes "a", ".": now a is no longer last, so a link there is followed, and if it is a
    // file the "." that comes next meets ENOTDIR.
    std::vector<std::string> parts = split_host_path(p);
    if (!parts.empty() && parts.back() != ".." && ends_in_directory(p)) parts.emplace_back(".");
    return parts;
  };
  for (std::string& part : components(path)) todo.push_back(std::move(part));
  NodePtr cur = path[0] == '/' ? root_ : start;
  int followed = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.front());
    todo.pop_front();
    // Checked before "." and ".." too, so "file/." and "file/.." are refused like "file/x".
    if (cur->kind != kDirectory) return ENOTDIR;
    if (searched && !permits(*cur, 1)) return EACCES;
    if (part == ".") continue;
    if (part == "..") {
      // The root has no parent, so ".." there stays at the root.
      if (const NodePtr up = cur->parent.lock()) cur = up;
      continue;
    }
    const NodePtr next = cur->child(part);
    if (!next) {
      // A directory missing on the way leaves parent empty, which tells callers that nothing can
      // be made here. This holds for a missing "a/" as well, whose "." is still waiting.
      if (!todo.empty()) return ENOENT;
      out.parent = cur;
      out.name = part;
      return ENOENT;
    }
    const bool last = todo.empty();
    const bool refused = links == Links::none || (links == Links::none_on_the_way && !last);
    // For "l/f" with l pointing to "../x" the queue becomes "..", "x", "f", and cur stays the
    // directory that holds l, from which a relative target counts. Only an absolute target goes
    // back to the root.
    if (next->kind == kSymlink && (refused || !last || links == Links::all)) {
      if (refused || ++followed > kMaxLinks) return ELOOP;
      const std::vector<std::string> target = components(next->data);
      todo.insert(todo.begin(), target.begin(), target.end());
      if (!next->data.empty() && next->data[0] == '/') cur = root_;
      if (next->data.empty()) return ENOENT;
      continue;
    }
    // After a followed link these are the parent and name of what it led to, so a path built from
    // them by path_in has no links in it.
    if (last) {
      out.node = next;
      out.parent = cur;
      out.name = part;
      return 0;
    }
    cur = next;
  }
  // The path named a directory itself ("/", ".", "..", a link to one): no entry of a parent.
  out.node = cur;
  return 0;
}

int MemoryHost::walk(const std::string& path, bool follow_last, Found& out) const {
  return resolve(cwd_node(), path, follow_last ? Links::all : Links::on_the_way, out);
}

// For the calls by which a test builds and inspects the tree: a missing entry there is a mistake
// in the test, so it throws with the whole tree in the message instead of returning an error.
MemoryHost::Found MemoryHost::must_walk(const std::string& path, bool follow_last) const {
  Found f;
  if (walk(path, follow_last, f) != 0) {
    throw std::logic_error("MemoryHost: no entry " + path + "\n" + dump());
  }
  return f;
}

// Climbs from the directory to the root, putting each name in front: for c in /a/b the path grows
// from "/c" through "/b/c" to "/a/b/c". If a directory on the way up has left the tree, the path
// starts with "?".
std::string MemoryHost::path_of(const Node& dir) const {
  std::string path;
  for (const Node* n = &dir; n != root_.get();) {
    const NodePtr up = n->parent.lock();
    if (!up) return "?" + path;  // no longer in the tree
    path.insert(0, n->name).insert(0, "/");
    n = up.get();
  }
  return path.empty() ? "/" : path;
}

std::string MemoryHost::path_in(const Node& dir, const std::string& name) const {
  return join_host_path(path_of(dir), name);
}

// The node belongs to root and stands in no directory yet; the caller sets another owner and puts
// it in place. Inode numbers only count up, so a file that replaces another can be told from it.
MemoryHost::NodePtr MemoryHost::new_node(int kind, uint32_t permissions) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->permissions = permissions;
  node->inode = next_inode_++;
  return node;
}

// Enters node under name, replacing what is there at the same position in the listing. It checks
// no rights and logs nothing: that is left to the callers.
void MemoryHost::put(const NodePtr& dir, const std::string& name, NodePtr node) {
  dir->stamp = ++ticks_;
  if (node->kind == kDirectory) {
    node->parent = dir;
    node->name = name;
  }
  for (auto& [n, existing] : dir->entries) {
    if (n == name) {
      // Only a directory whose place is still this one loses it. When directories A at "a" and B
      // at "b" are exchanged, the first put moves B to "a"; the second then finds B still listed
      // at "b", but its name is already "a", so B keeps its new place.
      if (existing->parent.lock() == dir && existing->name == name) existing->parent.reset();
      existing = std::move(node);
      return;
    }
  }
  dir->entries.emplace_back(name, std::move(node));
}

// Takes away the name and not the node: open files and other names keep it alive. A directory also
// loses its parent, so that path_of no longer gives it a path.
void MemoryHost::drop(const NodePtr& dir, const std::string& name) {
  dir->stamp = ++ticks_;
  auto& entries = dir->entries;
  for (auto e = entries.begin(); e != entries.end(); ++e) {
    if (e->first != name) continue;
    if (e->second->parent.lock() == dir && e->second->name == name) e->second->parent.reset();
    entries.erase(e);
    return;
  }
}

// Builds for the test, without a log entry. Missing directories on the way are made; an existing
// directory is kept when one is asked for, and anything else at the name is replaced by a new node
// with a new inode.
MemoryHost::NodePtr MemoryHost::make(const std::string& path, int kind) {
  std::vector<std::string> parts = split_host_path(path);
  if (parts.empty()) return root_;
  const std::string name = parts.back();
  parts.pop_back();
  std::string dir = path.empty() || path[0] != '/' ? cwd_ : "/";
  for (const std::string& p : parts) {
    append_host_path(dir, p);
    Found f;
    // The place comes from the walk and not from the text of dir, so behind a link whose target is
    // missing the directory is made where the link points.
    if (walk(dir, true, f) == ENOENT && f.parent) put(f.parent, f.name, new_node(kDirectory, 0755));
  }
  const NodePtr parent = must_walk(dir, true).node;
  if (parent->kind != kDirectory) throw std::logic_error("MemoryHost: not a directory " + dir);
  if (kind == kDirectory) {
    NodePtr existing = parent->child(name);
    if (existing && existing->kind == kDirectory) return existing;
  }
  NodePtr node = new_node(kind, kind == kDirectory ? 0755 : kind == kSymlink ? 0777 : 0644);
  put(parent, name, node);
  return node;
}

void MemoryHost::add_dir(const std::string& path) {
  make(path, kDirectory);
}

void MemoryHost::add_file(const std::string& path, std::string bytes) {
  make(path, kRegular)->data = std::move(bytes);
}

void MemoryHost::add_symlink(const std::string& path, std::string target) {
  make(path, kSymlink)->data = std::move(target);
}

void MemoryHost::add_fifo(const std::string& path) {
  make(path, kOther);
}

// Only the owner's write bit changes: 0644 becomes 0444 and back. The reference stays good after
// must_walk's result is gone, because the tree still holds the node.
void MemoryHost::set_owner_write(const std::string& path, bool writable) {
  uint32_t& permissions = must_walk(path, true).node->permissions;
  permissions = writable ? permissions | 0200 : permissions & ~0200u;
}

// Sets the owner of a link itself, whereas set_mode and set_attribute act on the file it leads to.
void MemoryHost::set_owner(const std::string& path, uint32_t owner, uint32_t group) {
  const NodePtr node = must_walk(path, false).node;
  node->owner = owner;
  node->group = group;
}

void MemoryHost::set_mode(const std::string& path, uint32_t mode) {
  must_walk(path, true).node->permissions = mode & 07777;
}

void MemoryHost::set_dos_attributes(const std::string& path, std::string value) {
  set_attribute(path, kDosAttribute, std::move(value));
}

void MemoryHost::set_attribute(const std::string& path, const std::string& name,
                               std::string value) {
  must_walk(path, true).node->attributes[name] = std::move(value);
}

// Keeps the path without links, as getcwd would give it, even if path goes through one.
void MemoryHost::set_working_directory(const std::string& path) {
  const Found f = must_walk(path, true);
  if (f.node->kind != kDirectory) throw std::logic_error("MemoryHost: not a directory " + path);
  cwd_ = path_of(*f.node);
}

// want adds up 4 for read, 2 for write and 1 for search; changing a directory's entries takes 3.
// The first class that fits decides alone, as on Linux: an owner is refused by 0077 though others
// would be let in. With 0755, a stranger asking for 3 has 5, and 5 & 3 is 1, so it is refused.
bool MemoryHost::permits(const Node& node, uint32_t want) const {
  if (user_ == 0) return true;
  uint32_t bits = node.permissions & 07;
  if (node.owner == user_) {
    bits = (node.permissions >> 6) & 07;
  } else if (node.group == group_ ||
             std::find(groups_.begin(), groups_.end(), node.group) != groups_.end()) {
    bits = (node.permissions >> 3) & 07;
  }
  return (bits & want) == want;
}

// In a sticky directory, write permission is not enough to remove or rename an entry: the user
// must own the entry or the directory, or stand above owners. Callers check permits first.
bool MemoryHost::sticky_allows(const Node& dir, const Node& entry) {
  return (dir.permissions & 01000) == 0 || overrides_owners() || entry.owner == user_ ||
         dir.owner == user_;
}

void MemoryHost::fill(const Node& node, HostStat& out) const {
  out.kind = node.kind == kRegular     ? HostKind::regular
             : node.kind == kDirectory ? HostKind::directory
             : node.kind == kSymlink   ? HostKind::link
                                       : HostKind::other;
  out.device = 1;
  out.inode = node.inode;
  out.owner_write = (node.permissions & 0200) != 0;
  out.permissions = node.permissions;
  out.owner = node.owner;
  out.group = node.group;
  out.size = node.kind == kRegular ? node.data.size() : 0;
  // Stamp 7 is reported as 7 seconds. With the clock stopped all times are 0, so a change can no
  // longer be seen from them.
  out.modified_ns = out.changed_ns = clock_stopped_ ? 0 : node.stamp * kSecond;
}

// A last link is not followed, so a link to nothing exists.
bool MemoryHost::exists(const std::string& path) const {
  Found f;
  return walk(path, false, f) == 0;
}

std::string MemoryHost::contents(const std::string& path) const {
  const Found f = must_walk(path, true);
  if (f.node->kind != kRegular) throw std::logic_error("MemoryHost: not a file " + path);
  return f.node->data;
}

std::vector<std::string> MemoryHost::names(const std::string& dir) const {
  std::vector<std::string> out;
  for (const auto& entry : must_walk(dir, true).node->entries) out.push_back(entry.first);
  return out;
}

std::map<std::string, std::string> MemoryHost::attributes_of(const std::string& path) const {
  return must_walk(path, true).node->attributes;
}

std::string MemoryHost::Change::line() const {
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

std::vector<std::string> MemoryHost::change_lines() const {
  std::vector<std::string> out;
  for (const Change& c : changes_) out.push_back(c.line());
  return out;
}

// Only files made by an opening that creates: a name given by link, link_file or rename is logged
// under its own kind and is not told here.
std::vector<std::string> MemoryHost::created() const {
  std::vector<std::string> out;
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::create) out.push_back(c.path);
  }
  return out;
}

// Only names taken away by unlink. A file that a rename replaced shows up just as the rename's
// target in change_lines.
std::vector<std::string> MemoryHost::removed() const {
  std::vector<std::string> out;
  for (const Change& c : changes_) {
    if (c.kind == Change::Kind::unlink) out.push_back(c.path);
  }
  return out;
}

void MemoryHost::dump_node(const Node& node, const std::string& path, std::string& out) const {
  for (const auto& [name, child] : node.entries) {
    // The + binds before the +=, so the name is appended to a new string and path stays as it is
    // for the next entry. At the root path is empty, which gives "/a".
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
      out.append(" [").append(attribute).append(" ").append(value).append("]");
    }
    out += '\n';
    if (child->kind == kDirectory) dump_node(*child, p, out);
  }
}

std::string MemoryHost::dump() const {
  std::string out = "working directory " + cwd_ + "\n";
  dump_node(*root_, "", out);
  return out;
}

// Acts as a lock held by another process, with no open file here. It is tied to the node, so it
// holds under every name of the file; the path is kept only for removing the name later. try_lock
// stays refused until a wait_lock on the file ends it.
void MemoryHost::hold_file_lock_elsewhere(const std::string& path, bool removes_name) {
  const Found f = must_walk(path, false);
  foreign_file_locks_.push_back(
      ForeignLock{f.node, f.parent ? path_in(*f.parent, f.name) : path_of(*f.node), removes_name});
}

// Null for a number that is not open. The pointer leads into the open file, so it must not be kept
// beyond that file's life.
const std::string* MemoryHost::file_path(int id) const {
  const auto f = files_.find(id);
  return f == files_.end() ? nullptr : &f->second->path();
}

HostDir& MemoryHost::root() {
  return *root_dir_;
}

int MemoryHost::working_directory(std::string& out) {
  out = cwd_;
  return 0;
}

// Hands out the numbers a test has set, then ones that count up: with two set, the third draw
// gives 0x5eed000000000002. A run can thus be repeated exactly, and a test can force a clash.
uint64_t MemoryHost::random_number() {
  const uint64_t drawn = random_drawn_++;
  if (drawn < random_.size()) return random_[drawn];
  return 0x5eed000000000000ULL + drawn;
}

// With ticks_ at 5 it is second 1005, while no directory's stamp is later than second 5.
int MemoryHost::now(int64_t& ns) {
  // Long after every change, unless the clock stands still.
  ns = clock_stopped_ ? 0 : (ticks_ + 1000) * kSecond;
  return 0;
}

// An unknown user gives nullopt, which is not the same as a known one with an empty list of
// groups.
std::optional<std::vector<uint32_t>> MemoryHost::account_groups(uint32_t user) {
  const auto account = accounts_.find(user);
  if (account == accounts_.end()) return std::nullopt;
  return account->second;
}

// Must come before set_user, like set_group: once the user is no longer root, both give EPERM.
int MemoryHost::set_groups(const std::vector<uint32_t>& groups) {
  if (user_ != 0) return EPERM;
  groups_ = groups;
  return 0;
}

int MemoryHost::set_group(uint32_t group) {
  if (user_ != 0) return EPERM;
  group_ = group;
  return 0;
}

// Giving up root is one way: afterwards only the same user is accepted. The log entry has the
// group as it is now, so it shows whether the group was set first.
int MemoryHost::set_user(uint32_t user) {
  if (user_ != 0 && user != user_) return EPERM;
  user_ = user;
  record({Change::Kind::user, {}, {}, user, group_});
  return 0;
}

// Held directories.

int MemoryDir::dir_at(const std::string& name, Links links, DirOpen how,
                      std::unique_ptr<HostDir>& out) {
  if (!host_.handle_left()) return EMFILE;  // the kernel takes the handle before the name
  Found f;
  if (const int err = find(name, links, f)) return err;
  if (f.node->kind != kDirectory) return ENOTDIR;  // a link at the name among them
  // Holding a directory only as a path takes no read permission on it, as with O_PATH; reading its
  // entries does.
  if (how == DirOpen::read && !host_.permits(*f.node, 4)) return EACCES;
  out = std::make_unique<MemoryDir>(host_, f.node, false, how);
  return 0;
}

// Opens or makes a file in one of three ways: without a name in a directory, new under a name that
// must be free, or an existing one. The resolution's error is kept at first, because for a new
// file ENOENT with a parent is the good case.
int MemoryDir::file_at(const std::string& name, Links links, FileOpen how, uint32_t mode,
                       std::unique_ptr<HostFile>& out) {
  if (!host_.handle_left()) return EMFILE;
  Found f;
  const bool excl = how == FileOpen::create || how == FileOpen::create_read;
  // O_EXCL follows no link at the name, even through the one-call resolution: a name taken.
  const int err = find(name, excl && links == Links::none ? Links::none_on_the_way : links, f);
  if (how == FileOpen::unnamed) {
    if (err) return err;
    if (f.node->kind == kSymlink) return ENOTDIR;  // O_NOFOLLOW on a directory's name
    if (f.node->kind != kDirectory) return ENOTDIR;
    if (!host_.permits(*f.node, 3)) return EACCES;
    if (host_.refuse_unnamed_) return EOPNOTSUPP;
    // No entry points to this node: only the handle holds it, so it is gone when the handle goes,
    // unless link_file gives it a name before.
    NodePtr node = host_.new_node(kRegular, 0600);
    node->owner = host_.user_;
    node->group = host_.group_;
    out = std::make_unique<MemoryFile>(host_, std::move(node), host_.path_of(*f.node), false, true);
    return 0;
  }
  if (how == FileOpen::create || how == FileOpen::create_read) {
    // Any entry counts as taken, even a link to nothing, since a last link is not followed here.
    if (err == 0) return EEXIST;
    if (err != ENOENT || !f.parent) return err;
    if (!host_.permits(*f.parent, 3)) return EACCES;
    // The host's new-file permissions limit only the read and write bits; the execute, set-id and
    // sticky bits of mode pass. With 0644 there, the mask is 07755 and a mode of 0666 gives 0644.
    NodePtr node = host_.new_node(kRegular, mode & (host_.new_file_permissions_ | 07111));
    node->owner = host_.user_;
    node->group = host_.group_;
    host_.put(f.parent, f.name, node);
    const std::string path = host_.path_in(*f.parent, f.name);
    host_.record({MemoryHost::Change::Kind::create, path, {}});
    const bool reads = how == FileOpen::create_read;
    out = std::make_unique<MemoryFile>(host_, std::move(node), path, reads, !reads);
    return 0;
  }
  if (err) return err;
  // The last link was left unfollowed so that it can be refused here, as O_NOFOLLOW does.
  if (f.node->kind == kSymlink) return ELOOP;
  const bool writes = how == FileOpen::write;
  if (writes && f.node->kind == kDirectory) return EISDIR;
  if (!host_.permits(*f.node, writes ? 2 : 4)) return EACCES;
  if (writes && f.node->kind != kRegular) return ENXIO;  // a FIFO without a reader
  // A name such as "." or "/" is no entry of a parent, so the path is then that of the directory
  // itself.
  const std::string path = is_entry(f) ? host_.path_in(*f.parent, f.name) : host_.path_of(*f.node);
  out = std::make_unique<MemoryFile>(host_, f.node, path, !writes, writes);
  return 0;
}

// Names are put one after the other, each ended by a zero byte, with one kind for each in the same
// order. With kinds_listed_ off all kinds are unknown, as on file systems that do not tell them,
// and the caller must look at each entry.
int MemoryDir::list(std::string& names, std::vector<EntryKind>& kinds) {
  if (is_root_ || how_ != DirOpen::read) return EBADF;
  names.clear();
  kinds.clear();
  for (const auto& [name, node] : node_->entries) {
    names.append(name);
    names.push_back('\0');
    kinds.push_back(host_.kinds_listed_ ? entry_kind_of(node->kind) : EntryKind::unknown);
  }
  return 0;
}

int MemoryDir::rename(const std::string& name, HostDir& to, const std::string& to_name,
                      Rename how) {
  auto* other = dynamic_cast<MemoryDir*>(&to);
  if (other == nullptr) return EXDEV;
  Found source;
  if (const int err = find(name, Links::on_the_way, source)) return err;
  Found target;
  const int err = other->find(to_name, Links::on_the_way, target);
  // A missing target is fine as long as its directory is there; any other error ends the call.
  if (err != 0 && !(err == ENOENT && target.parent)) return err;
  if (!is_entry(source) || (err == 0 && !is_entry(target))) return EBUSY;
  if (!host_.permits(*source.parent, 3) || !host_.permits(*target.parent, 3)) return EACCES;
  const bool taken = err == 0;
  if (how == Rename::no_replace && taken) return EEXIST;
  if (how == Rename::exchange && !taken) return ENOENT;
  if (!host_.sticky_allows(*source.parent, *source.node)) return EPERM;
  // Two names of one file: as rename(2) has it, this succeeds, both names stay and nothing is
  // logged.
  if (taken && target.node == source.node) return 0;
  if (taken && !host_.sticky_allows(*target.parent, *target.node)) return EPERM;
  // Both paths are built before the tree changes, so the log tells where the entries stood at the
  // call.
  const std::string from = host_.path_in(*source.parent, source.name);
  const std::string into = host_.path_in(*target.parent, target.name);
  if (how == Rename::exchange) {
    if (host_.refuse_exchange_) return EINVAL;
    const NodePtr first = source.node;
    host_.put(source.parent, source.name, target.node);
    host_.put(target.parent, target.name, first);
    host_.record({MemoryHost::Change::Kind::exchange, from, into});
    return 0;
  }
  const bool is_dir = source.node->kind == kDirectory;
  if (taken && target.node->kind == kDirectory && !is_dir) return EISDIR;
  if (taken && target.node->kind != kDirectory && is_dir) return ENOTDIR;
  if (taken && is_dir && !target.node->entries.empty()) return ENOTEMPTY;
  if (is_dir) {  // never into itself
    // Climbs from the target's directory to the root. Moving /a to /a/b/c meets a on the way up
    // and is refused; otherwise a would hang beneath itself, cut off from the root.
    for (NodePtr up = target.parent; up; up = up->parent.lock()) {
      if (up == source.node) return EINVAL;
    }
  }
  const NodePtr node = source.node;
  host_.drop(source.parent, source.name);
  host_.put(target.parent, target.name, node);  // over an existing name: in its place
  host_.record({MemoryHost::Change::Kind::rename, from, into});
  return 0;
}

int MemoryDir::link(const std::string& name, HostDir& to, const std::string& to_name) {
  auto* other = dynamic_cast<MemoryDir*>(&to);
  if (other == nullptr) return EXDEV;
  Found source;
  if (const int err = find(name, Links::on_the_way, source)) return err;
  Found target;
  const int err = other->find(to_name, Links::on_the_way, target);
  if (err == 0) return EEXIST;  // as on Linux, a taken name is told before a refusal
  if (err != ENOENT || !target.parent) return err;
  if (!host_.permits(*target.parent, 3)) return EACCES;
  // The source may be a link, which then gets a second name itself, but never a directory: that
  // would give it two parents. refuse_hard_links_ plays a file system without hard links.
  if (!is_entry(source) || source.node->kind == kDirectory || host_.refuse_hard_links_) {
    return EPERM;
  }
  // The same node under a second name: contents, owner and inode are shared, and removing one name
  // leaves the other.
  host_.put(target.parent, target.name, source.node);
  host_.record({MemoryHost::Change::Kind::hard_link, host_.path_in(*source.parent, source.name),
                host_.path_in(*target.parent, target.name)});
  return 0;
}

// Gives an open file a name, which is how an unnamed one enters the tree. The node is the one the
// handle writes to, so later writes show under the name. A taken name is refused, never replaced.
int MemoryDir::link_file(HostFile& file, const std::string& name) {
  auto* memory = dynamic_cast<MemoryFile*>(&file);
  if (memory == nullptr || !memory->is_open()) return EBADF;
  Found f;
  const int err = find(name, Links::on_the_way, f);
  if (err == 0) return EEXIST;
  if (err != ENOENT || !f.parent) return err;
  if (!host_.permits(*f.parent, 3)) return EACCES;
  host_.put(f.parent, f.name, memory->node());
  host_.record({MemoryHost::Change::Kind::link, host_.path_in(*f.parent, f.name), {}});
  return 0;
}

// The right to do this comes from the directory and not from the file: a read-only file can be
// removed. Handles open on it go on working, as they hold the node.
int MemoryDir::unlink(const std::string& name) {
  Found f;
  if (const int err = find(name, Links::on_the_way, f)) return err;
  if (!is_entry(f) || f.node->kind == kDirectory) return EISDIR;
  if (!host_.permits(*f.parent, 3)) return EACCES;
  if (!host_.sticky_allows(*f.parent, *f.node)) return EPERM;
  const std::string path = host_.path_in(*f.parent, f.name);
  host_.drop(f.parent, f.name);
  host_.record({MemoryHost::Change::Kind::unlink, path, {}});
  return 0;
}

// Open files.

long MemoryFile::read(char* buffer, std::size_t size) {
  if (!open_ || !readable_) return -EBADF;
  ++host_.read_calls_;
  const auto& node = *node_;
  if (node.kind == kDirectory) return -EISDIR;
  if (node.kind != kRegular) return 0;  // a FIFO that no one writes
  // The offset can lie beyond the end when another handle has truncated the file; that reads as
  // the end, 0 bytes.
  std::size_t n = offset_ < node.data.size() ? node.data.size() - offset_ : 0;
  n = std::min(n, size);
  // A limit makes reads come up short before the end of the file, so a caller must read on until
  // it gets 0. A limit of 0 means none.
  if (host_.read_limit_ > 0) n = std::min(n, host_.read_limit_);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): raw bytes, not a C string
  std::memcpy(buffer, node.data.data() + offset_, n);
  offset_ += n;
  return static_cast<long>(n);
}

// May write less than asked, and the caller must go on with the rest. With 10 bytes of space and a
// limit of 4, a write of 25 repeated for what is left takes 4, 4 and 2 bytes and then fails with
// ENOSPC.
long MemoryFile::write(const char* buffer, std::size_t size) {
  if (!open_ || !writable_) return -EBADF;
  std::size_t n = size;
  if (host_.write_limit_ > 0) n = std::min(n, host_.write_limit_);
  if (host_.space_) {
    if (*host_.space_ == 0 && size > 0) return -ENOSPC;
    n = std::min(n, *host_.space_);
    *host_.space_ -= n;
  }
  std::string& data = node_->data;
  // Grows the file first, with zeros in any gap, so that replace always has n bytes to overwrite:
  // 5 bytes, offset 3 and n of 4 make it 7 long.
  if (data.size() < offset_ + n) data.resize(offset_ + n);
  data.replace(offset_, n, buffer, n);
  offset_ += n;
  return static_cast<long>(n);
}

// Compares nodes and not paths, so a lock file that was removed and made again is a different one
// and its lock is free.
int MemoryFile::try_lock() {
  if (!open_) return EBADF;
  for (const MemoryHost::ForeignLock& held : host_.foreign_file_locks_) {
    if (held.node == node_) return EWOULDBLOCK;
  }
  if (locked_elsewhere()) return EWOULDBLOCK;
  locked_ = true;
  return 0;
}

// Nothing here really blocks: what would end the wait is tried in turn. The test's hook runs
// first, so that a signal it raises is already pending at the check that follows.
int MemoryFile::wait_lock(const sigset_t& open) {
  if (!open_) return EBADF;
  if (host_.lock_wait_begins_) host_.lock_wait_begins_();
  // As the real wait opens the signals held back: one that is pending ends it.
  constexpr timespec kNow{0, 0};
  if (::ppoll(nullptr, 0, &kNow, &open) < 0 && errno == EINTR) return EINTR;
  if (const int err = host_.lock_wait_fault(id_)) return err;
  // The other handle is in this same process and could not be closed during the wait, so a real
  // wait would hang; the test gets EDEADLK instead.
  if (locked_elsewhere()) return EDEADLK;  // never let go
  auto& foreign = host_.foreign_file_locks_;
  for (auto held = foreign.begin(); held != foreign.end(); ++held) {
    if (held->node != node_) continue;
    // The other run ends, removing its lock file first if it does.
    MemoryHost::Found f;
    // The name goes only if it still leads to the locked node, not to a newer file at the same
    // path. The caller then holds a lock on a file without that name, as can happen on a real
    // host, and has to check for it.
    if (held->removes_name && host_.walk(held->path, false, f) == 0 && f.node == node_ &&
        f.parent) {
      // Done for the other run and so not logged: change_lines shows only what the code under test
      // did.
      host_.drop(f.parent, f.name);
    }
    // One wait ends one foreign lock. The erase makes the iterators invalid, so the loop must be
    // left at once.
    foreign.erase(held);
    break;
  }
  locked_ = true;
  return 0;
}

}  // namespace bultex
