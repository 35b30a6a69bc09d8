// The check's host: the writes' entries by directory, and its open files (the real one read
// through, or a node of the writes), with the locks they hold.
#include "nightly/read_through_host.h"

#include <algorithm>
#include <cerrno>

#include "run/dos/host_path.h"

namespace bultex {

// Serves a run's reads from the real host while its writes live in memory as nodes, filed by
// directory key and entry name. Directories find a node through changed() and file it with put();
// a ThroughFile either passes its calls to a real file or works on a node shared with that table.
// A node starts as a reference to a real entry, and own_bytes() and node_attributes() copy the
// contents in when first needed. Open files register themselves in files_, which is how locks
// within the run are seen.
ReadThroughHost::ReadThroughHost(Host& real, WriteProbe& probe, uint64_t keep)
    : real_(real), probe_(probe), keep_(keep) {
  HostStat st;
  real_.root().stat(st);
  root_ = std::make_unique<ThroughDir>(*this, nullptr, &real_.root(), "/", st);
}

ReadThroughHost::~ReadThroughHost() = default;

HostDir& ReadThroughHost::root() {
  return *root_;
}

std::size_t ReadThroughHost::changed_entries() const {
  std::size_t n = 0;
  // Removals count too, since they stay in the map as null nodes; a name changed twice in one
  // directory counts once.
  for (const auto& [key, dir] : dirs_) n += dir.entries.size();
  return n;
}

// Three answers: a null pointer when the entry is unchanged, a pointer to a null node when it was
// removed, a pointer to a live node otherwise. Test the pointer before what it points to.
const ReadThroughHost::NodePtr* ReadThroughHost::changed(const Key& dir,
                                                         const std::string& name) const {
  const auto in = dirs_.find(dir);
  if (in == dirs_.end()) return nullptr;
  const auto found = in->second.entries.find(name);
  return found == in->second.entries.end() ? nullptr : &found->second;
}

// Errs towards true, as names are compared without their directory: after a write to /x/log,
// /y/log is touched as well. A false therefore proves that no component was changed.
bool ReadThroughHost::touches(const std::string& path) const {
  if (names_.empty()) return false;
  for (const std::string& part : split_host_path(path)) {
    if (names_.count(part)) return true;
  }
  return false;
}

void ReadThroughHost::put(const Key& dir, const std::string& dir_path, const std::string& name,
                          NodePtr node) {
  Changed& in = dirs_[dir];
  if (in.path.empty()) in.path = dir_path;
  // A removal stores null rather than erasing the key; without that mark the real entry would show
  // through again.
  in.entries[name] = std::move(node);
  names_.insert(name);
}

ReadThroughHost::NodePtr ReadThroughHost::fresh_node(const HostStat& dir, uint32_t permissions) {
  auto node = std::make_shared<Node>();
  node->meta.kind = HostKind::regular;
  node->meta.device = dir.device;
  node->meta.inode = next_inode_++;
  node->meta.permissions = permissions & 07777;
  node->meta.owner_write = (permissions & 0200) != 0;
  node->meta.owner = real_.user();
  // A set-group-ID directory (02000) hands its own group to new files: in one of mode 02775 the
  // file gets the directory's group, in one of 0775 the probe's.
  node->meta.group = (dir.permissions & 02000) ? dir.group : probe_.group();
  node->meta.size = 0;
  real_.now(node->meta.modified_ns);
  node->meta.changed_ns = node->meta.modified_ns;
  // Bytes and attributes start present but empty, so nothing later tries to open the origin, which
  // a new file lacks.
  node->bytes.emplace();
  node->attributes.emplace();
  return node;
}

ReadThroughHost::NodePtr ReadThroughHost::real_node(const HostStat& st, std::string origin) {
  auto node = std::make_shared<Node>();
  node->meta = st;
  node->origin = std::move(origin);
  return node;
}

void ReadThroughHost::restamp(HostStat& st) {
  // Only directories with an entry in dirs_ are restamped; files and untouched directories keep
  // their real stamps.
  if (st.kind != HostKind::directory || !dirs_.count({st.device, st.inode})) return;
  int64_t now = 0;
  real_.now(now);
  st.modified_ns = st.changed_ns = now;
}

int ReadThroughHost::open_origin(const Node& node, std::unique_ptr<HostFile>& out) {
  return real_.root().open(node.origin, FileOpen::read, 0, out);
}

int ReadThroughHost::node_attributes(Node& node, std::vector<HostAttribute>*& out) {
  if (!node.attributes) {
    // Still the real file's own: read once, from an opening of the real entry.
    std::vector<HostAttribute> read;
    std::unique_ptr<HostFile> file;
    int err = open_origin(node, file);
    if (err == 0) err = file->attributes(read);
    // A file system without attributes counts as an empty list, which is then kept, so the real
    // file is not asked again. Other errors leave the node unloaded.
    if (err == ENOTSUP || err == EOPNOTSUPP) {
      read.clear();
    } else if (err) {
      return err;
    }
    node.attributes = std::move(read);
  }
  out = &*node.attributes;
  return 0;
}

bool ReadThroughHost::held_here(const Key& id, const ThroughFile* except) const {
  for (const ThroughFile* f : files_) {
    // A file without a lock has an empty optional, which never equals a key.
    if (f != except && f->lock() == id) return true;
  }
  return false;
}

// --- files ------------------------------------------------------------------------------------

ThroughFile::ThroughFile(ReadThroughHost& host, std::unique_ptr<HostFile> real, NodePtr node,
                         int id, bool writable, std::string path)
    : host_(host),
      real_(std::move(real)),
      node_(std::move(node)),
      id_(real_ ? real_->id() : id),
      reserved_(!real_),
      writable_(writable),
      path_(std::move(path)) {
  host_.files_.insert(this);
}

ThroughFile::~ThroughFile() {
  close();
}

// Runs once: the destructor calls it again after an explicit close, and the handle number must not
// be released twice. Leaving files_ is what frees the lock for held_here().
int ThroughFile::close() {
  if (closed_) return 0;
  closed_ = true;
  host_.files_.erase(this);
  if (reserved_) host_.probe_.release_handle(id_);
  return real_ ? real_->close() : 0;
}

int ThroughFile::own_bytes() {
  if (pending_) {  // written in place without being cut: the writes' own file from now on
    host_.put(pending_->dir, pending_->dir_path, pending_->name, node_);
    pending_.reset();
  }
  if (node_->bytes) return 0;
  // Filled apart from the node, so a read error midway leaves no partial copy there. Full reads of
  // a 150000-byte file land at 0, 65536 and 131072.
  WrittenBytes bytes;
  if (!node_->origin.empty()) {
    std::unique_ptr<HostFile> file;
    if (const int err = host_.open_origin(*node_, file)) return err;
    char buffer[65536];
    uint64_t at = 0;
    for (long n; (n = file->read(buffer, sizeof buffer)) != 0; at += static_cast<uint64_t>(n)) {
      if (n < 0) return static_cast<int>(-n);
      bytes.write(at, buffer, static_cast<std::size_t>(n), host_.keep_);
    }
  }
  node_->bytes = std::move(bytes);
  return 0;
}

long ThroughFile::read(char* buffer, std::size_t size) {
  // The real file keeps its own position; offset_ serves only reads and writes of the node's
  // bytes.
  if (real_) return real_->read(buffer, size);
  if (writable_) return -EBADF;
  if (const int err = own_bytes()) return -err;
  bool unkept = false;
  const std::size_t n = node_->bytes->read(offset_, buffer, size, unkept);
  if (unkept) ++host_.unkept_reads_;
  offset_ += n;
  return static_cast<long>(n);
}

long ThroughFile::write(const char* buffer, std::size_t size) {
  if (!writable_) return -EBADF;
  if (const int err = own_bytes()) return -err;
  node_->bytes->write(offset_, buffer, size, host_.keep_);
  offset_ += size;
  return static_cast<long>(size);
}

int ThroughFile::stat(HostStat& out) {
  if (!node_) return real_->stat(out);
  out = node_->meta;
  // meta.size is not updated by writes, so the length comes from the bytes once the node has its
  // own.
  if (node_->bytes) out.size = node_->bytes->size();
  return 0;
}

int ThroughFile::truncate() {
  if (!writable_) return EINVAL;
  if (pending_) {
    host_.put(pending_->dir, pending_->dir_path, pending_->name, node_);
    pending_.reset();
  }
  // Empty bytes are set without reading the origin, and own_bytes() then finds them present and
  // copies nothing.
  node_->bytes.emplace();
  offset_ = 0;
  return 0;
}

int ThroughFile::set_permissions(uint32_t permissions) {
  if (!node_) return EPERM;  // a real file is never changed
  // Refused before own_bytes(), so a denied change neither files a pending node nor copies the
  // real file.
  if (node_->meta.owner != host_.user() && !host_.overrides_owners()) return EPERM;
  if (const int err = own_bytes()) return err;
  node_->meta.permissions = permissions & 07777;
  node_->meta.owner_write = (permissions & 0200) != 0;
  return 0;
}

int ThroughFile::set_owner(uint32_t owner, uint32_t group) {
  if (!node_) return EPERM;
  if (const int err = host_.probe_.may_give(node_->meta.owner, owner, group)) return err;
  if (const int err = own_bytes()) return err;
  node_->meta.owner = owner;
  node_->meta.group = group;
  return 0;
}

int ThroughFile::attributes(std::vector<HostAttribute>& out) {
  if (!node_) return real_->attributes(out);
  std::vector<HostAttribute>* kept = nullptr;
  if (const int err = host_.node_attributes(*node_, kept)) return err;
  out = *kept;
  return 0;
}

int ThroughFile::attribute(const std::string& name, std::string& out) {
  if (!node_) return real_->attribute(name, out);
  std::vector<HostAttribute>* kept = nullptr;
  if (const int err = host_.node_attributes(*node_, kept)) return err;
  for (const HostAttribute& a : *kept) {
    if (a.name == name) {
      out = a.value;
      return 0;
    }
  }
  return ENODATA;
}

int ThroughFile::set_attribute(const std::string& name, const std::string& value) {
  if (!node_) return EPERM;
  std::vector<HostAttribute>* kept = nullptr;
  if (const int err = host_.node_attributes(*node_, kept)) return err;
  // Files a node still pending, so that the change shows in its directory. The list kept points to
  // stays valid, as only the bytes are replaced.
  if (const int err = own_bytes()) return err;
  const auto same = [&](const HostAttribute& a) { return a.name == name; };
  const auto found = std::find_if(kept->begin(), kept->end(), same);
  if (found == kept->end()) {
    kept->push_back({name, value});
  } else {
    found->value = value;
  }
  return 0;
}

// --- locks ------------------------------------------------------------------------------------

int ThroughFile::identity(ReadThroughHost::Key& out) {
  HostStat st;
  if (const int err = stat(st)) return err;
  out = {st.device, st.inode};
  return 0;
}

int ThroughFile::try_lock() {
  ReadThroughHost::Key id;
  if (const int err = identity(id)) return err;
  // Two openings of one file in this run conflict, while a file that already holds the lock may
  // take it again, being excepted.
  if (host_.held_here(id, this)) return EWOULDBLOCK;
  // Inodes from 2^62 up exist only in memory, so no other process can hold a lock on them and the
  // probe is not asked.
  if (id.second < ReadThroughHost::kFirstMemoryInode &&
      host_.probe_.locked_elsewhere(id.first, id.second)) {
    return EWOULDBLOCK;
  }
  lock_ = id;
  return 0;
}

int ThroughFile::wait_lock(const sigset_t& /*open*/) {
  ReadThroughHost::Key id;
  if (const int err = identity(id)) return err;
  if (host_.held_here(id, this)) return EDEADLK;  // this run's own: it would wait for ever
  // Another run's: the night would wait here until it let go. The check goes on as if it had.
  if (id.second < ReadThroughHost::kFirstMemoryInode &&
      host_.probe_.locked_elsewhere(id.first, id.second)) {
    host_.waits_.push_back(path_);
  }
  lock_ = id;
  return 0;
}

}  // namespace bultex
