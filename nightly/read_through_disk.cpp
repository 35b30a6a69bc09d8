/*
 * Plays a run's file changes in memory over the real disk, which answers for whatever was not
 * changed. A path is turned by entry_at, or by follow where links count, into an entry keyed by
 * its directory's device and inode plus the name; put records a node there, or a null for a
 * removed name. Open files are held in handles_, where a number stands for a real opening or for
 * one the probe reserved, and names that share a node share its bytes. Locks are noted in the
 * handles and checked against the other handles and the probe.
 */
#include "nightly/read_through_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "run/dos/host_path.h"

namespace bultex {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them

std::string last_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

}  // namespace

// Copies what was kept from offset on and fills the rest with zeros, setting unkept. Say blocks of
// 6 and 2 bytes start at 0 and 6 and size_ is 12: a read of 10 at offset 4 is cut to 8 and takes 2
// bytes from the first block, 2 from the second and 4 zeros. The count returned goes by the
// written length, even where the bytes were not kept.
std::size_t WrittenBytes::read(uint64_t offset, char* buffer, std::size_t size,
                               bool& unkept) const {
  if (offset >= size_) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, size_ - offset));
  // From the block that holds offset: the last that starts at or before it.
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
  std::size_t done = 0;
  for (i = i == 0 ? blocks_.size() : i - 1; i < blocks_.size() && done < n; ++i) {
    const uint64_t at = offset + done - starts_[i];
    if (at >= blocks_[i].size()) continue;
    const std::size_t part = std::min<std::size_t>(n - done, blocks_[i].size() - at);
    std::memcpy(buffer + done, blocks_[i].data() + at, part);
    done += part;
  }
  if (done < n) {  // beyond what was kept
    std::memset(buffer + done, 0, n - done);
    unkept = true;
  }
  return n;
}

// Keeps bytes up to position keep and counts the length of the rest. With keep at 8, two writes of
// 6 bytes in a row leave blocks of 6 and 2 bytes, kept_ at 8 and size_ at 12. A write that begins
// at or past keep can change size_ alone.
void WrittenBytes::write(uint64_t offset, const char* buffer, std::size_t size, uint64_t keep) {
  const uint64_t end = offset + size;
  const uint64_t kept_end = std::min(end, keep);
  if (offset < kept_end) {
    const std::size_t part = static_cast<std::size_t>(kept_end - offset);
    if (offset == kept_) {  // at the end, as a run writes: one more block
      blocks_.emplace_back(buffer, part);
      starts_.push_back(offset);
    } else {  // elsewhere (never so for a run's files): one block of everything, written over
      std::string whole;
      whole.reserve(static_cast<std::size_t>(std::max(kept_, kept_end)));
      for (const std::string& b : blocks_) whole += b;
      // Room up to kept_end, zero filled: a write that starts past kept_ leaves zeros in the gap,
      // as a sparse file reads.
      if (whole.size() < kept_end) whole.resize(static_cast<std::size_t>(kept_end));
      std::memcpy(whole.data() + offset, buffer, part);
      blocks_.assign(1, std::move(whole));
      starts_.assign(1, 0);
    }
    kept_ = std::max(kept_, kept_end);
  }
  size_ = std::max(size_, end);
}

// Handles left open are given back the way they were got: a real opening is closed on the real
// disk, a reserved number goes back through the probe.
ReadThroughDisk::~ReadThroughDisk() {
  for (const auto& [number, handle] : handles_) {
    if (handle.real) {
      real_.close(number);
    } else {
      probe_.release_handle(number);
    }
  }
}

std::size_t ReadThroughDisk::changed_entries() const {
  std::size_t n = 0;
  for (const auto& [key, entries] : dirs_) n += entries.size();
  return n;
}

// The stat is taken once and reused, so a directory keeps the same key from then on. out points
// into the cache and belongs to it. Failures are not cached, so a directory that turns up later is
// found.
int ReadThroughDisk::directory(const std::string& dir, const HostStat*& out) {
  auto known = directories_.find(dir);
  if (known == directories_.end()) {
    HostStat st;
    if (const int err = real_.stat(dir, st)) return err;
    if (st.kind != HostKind::directory) return ENOTDIR;
    known = directories_.emplace(dir, st).first;
  }
  out = &known->second;
  return 0;
}

// Says what the writes made of the name itself, without following a link. With dir_error set there
// is no key, and callers return the error or leave the answer to the real disk; otherwise node is
// a changed entry, gone a removed one, and neither means the real entry stands.
ReadThroughDisk::Entry ReadThroughDisk::entry_at(const std::string& path) {
  Entry e;
  if (ends_in_directory(path)) {
    e.dir_error = EISDIR;  // the directory itself, never an entry of the writes
    return e;
  }
  e.dir_path = parent_host_path(path);
  const HostStat* dir = nullptr;
  if ((e.dir_error = directory(e.dir_path, dir)) != 0) return e;
  e.dir = {dir->device, dir->inode};
  e.name = last_name(path);
  const auto entries = dirs_.find(e.dir);
  if (entries == dirs_.end()) return e;
  const auto found = entries->second.find(e.name);
  if (found == entries->second.end()) return e;
  e.node = found->second;
  e.gone = !e.node;
  return e;
}

// st, where given, receives a changed node's meta as it is, without the size of its written bytes;
// the callers that pass it need the kind and the identity.
int ReadThroughDisk::exists(const Entry& e, const std::string& path, HostStat* st) {
  if (e.gone) return ENOENT;
  if (e.node) {
    if (st) *st = e.node->meta;
    return 0;
  }
  HostStat seen;
  return real_.look(path, st ? *st : seen);
}

// Follows links from path to the entry at their end. If /n/cur is a real link to /n/d1, the first
// round sees the link and gets /n/d1 from real_path, and the second finds what the writes have
// there, perhaps a removed file and so ENOENT. through tells the caller to go on with final_path,
// because a link was followed to another path or a changed entry was met. After 41 rounds without
// an end it gives ELOOP.
int ReadThroughDisk::follow(const std::string& path, Entry& out, std::string& final_path,
                            bool& through) {
  std::string at = path;
  through = false;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    Entry e = entry_at(at);
    if (e.gone) return ENOENT;
    std::string origin = at;
    if (e.node) {
      through = true;
      origin = e.node->origin;
      if (e.node->meta.kind != HostKind::link) {
        out = std::move(e);
        final_path = at;
        return 0;
      }
    } else if (e.keyed()) {
      HostStat st;
      if (const int err = real_.look(at, st)) return err;
      if (st.kind != HostKind::link) {
        out = std::move(e);
        final_path = at;
        return 0;
      }
    } else {
      out = std::move(e);  // only the real disk can say
      final_path = at;
      return 0;
    }
    // A link: where the real disk says it leads, and what the writes made of that.
    std::string target;
    if (const int err = real_.real_path(origin, target)) return err;
    through = through || target != at;
    at = std::move(target);
  }
  return ELOOP;
}

void ReadThroughDisk::put(const Entry& at, NodePtr node) {
  std::map<std::string, NodePtr, std::less<>>& entries = dirs_[at.dir];
  const auto found = entries.find(at.name);
  if (found != entries.end()) {
    found->second = std::move(node);
    return;
  }
  // The real entry there is hidden from now on: what a real opening reaches through it (by a
  // link, say) is no longer what the writes left.
  HostStat st;
  if (real_.look(join_host_path(at.dir_path, at.name), st) == 0)
    hidden_.insert({st.device, st.inode});
  entries.emplace(at.name, std::move(node));
}

// Takes a real entry over into memory. Its meta is copied, device and inode included, so it keeps
// its identity under a new name. bytes and attributes stay unset, which tells open_node and
// node_attributes to read them from origin.
int ReadThroughDisk::node_of(const std::string& path, Entry& e) {
  if (e.node) return 0;
  if (e.gone) return ENOENT;
  HostStat st;
  if (const int err = real_.look(path, st)) return err;
  e.node = std::make_shared<Node>();
  e.node->meta = st;
  e.node->origin = path;
  put(e, e.node);
  return 0;
}

// Makes an empty file that has no origin. Its inode number comes from a counter, so two fresh
// files differ, and bytes and attributes are set though empty, so that neither is looked for on
// the real disk.
ReadThroughDisk::NodePtr ReadThroughDisk::fresh_node(const Entry& at, uint32_t permissions) {
  const HostStat* dir = nullptr;
  directory(at.dir_path, dir);  // known: the entry was found through it
  auto node = std::make_shared<Node>();
  node->meta.kind = HostKind::regular;
  node->meta.device = at.dir.first;
  node->meta.inode = next_inode_++;
  node->meta.permissions = permissions & 07777;
  node->meta.owner_write = (permissions & 0200) != 0;
  node->meta.owner = real_.user();
  // A directory with the setgid bit (02000) gives its own group to new files; otherwise they get
  // the one the probe names.
  node->meta.group = dir && (dir->permissions & 02000) ? dir->group : probe_.group();
  node->meta.size = 0;
  node->bytes.emplace();
  node->attributes.emplace();
  return node;
}

// The file is judged where it really stands, the directory where its name stands now. From
// may_replace just the refusals tested here count; another error there does not stop the move by
// itself.
int ReadThroughDisk::may_move(const Entry& e, const std::string& path) {
  if (e.real()) {
    const int judged = real_.may_replace(path);
    if (judged == EACCES || judged == EPERM || judged == ENOENT) return judged;
  } else if (e.node && !e.node->origin.empty()) {
    const int judged = real_.may_replace(e.node->origin);
    if (judged == EACCES || judged == EPERM) return judged;
  }
  return probe_.may_change_entries(e.dir_path);
}

ReadThroughDisk::Handle* ReadThroughDisk::find(int handle) {
  const auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

// A node's own device and inode come first even where the handle is a real opening, so a moved
// file and its handle agree on the identity.
int ReadThroughDisk::identity(int handle, const Handle& h, DirKey& out) {
  if (h.node) {
    out = {h.node->meta.device, h.node->meta.inode};
    return 0;
  }
  HostStat st;
  if (const int err = real_.stat_handle(handle, st)) return err;
  out = {st.device, st.inode};
  return 0;
}

// except leaves out the asking handle, so a second request on the same handle succeeds while
// another opening of the same file conflicts, as with flock(2).
bool ReadThroughDisk::held_here(const DirKey& id, int except) const {
  for (const auto& [number, h] : handles_) {
    if (number != except && h.lock == id) return true;
  }
  return false;
}

// --- looking ----------------------------------------------------------------------------------

int ReadThroughDisk::stat(const std::string& path, HostStat& out) {
  if (dirs_.empty()) return real_.stat(path, out);
  Entry e;
  std::string at;
  bool through = false;
  if (const int err = follow(path, e, at, through)) return err;
  if (e.real()) return real_.stat(through ? at : path, out);
  out = e.node->meta;
  if (e.node->bytes) out.size = e.node->bytes->size();
  return 0;
}

int ReadThroughDisk::look(const std::string& path, HostStat& out) {
  if (dirs_.empty()) return real_.look(path, out);
  const Entry e = entry_at(path);
  if (e.real()) return real_.look(path, out);
  if (e.gone) return ENOENT;
  out = e.node->meta;
  if (e.node->bytes) out.size = e.node->bytes->size();
  return 0;
}

int ReadThroughDisk::real_path(const std::string& path, std::string& out) {
  if (dirs_.empty()) return real_.real_path(path, out);
  Entry e;
  std::string at;
  bool through = false;
  if (const int err = follow(path, e, at, through)) return err;
  if (e.real()) return real_.real_path(through ? at : path, out);
  std::string dir;
  // The real disk may not have the name, so it resolves the directory and the name is added to
  // that.
  if (const int err = real_.real_path(e.dir_path, dir)) return err;
  out = join_host_path(dir, e.name);
  return 0;
}

// Lays the changed entries over the real listing: a listing of X and Y, with Y removed and W made,
// gives X, W. New names come at the end in the order of the map.
int ReadThroughDisk::list(const std::string& dir, std::string& names,
                          std::vector<EntryKind>& kinds) {
  const int err = real_.list(dir, names, kinds);
  if (err || dirs_.empty()) return err;
  const HostStat* st = nullptr;
  if (directory(dir, st) != 0) return 0;
  const auto changed = dirs_.find({st->device, st->inode});
  if (changed == dirs_.end()) return 0;
  // The real names in their order, less those removed, with the kinds of those replaced; then
  // the new names.
  std::string merged;
  merged.reserve(names.size());
  std::vector<EntryKind> merged_kinds;
  merged_kinds.reserve(kinds.size());
  std::size_t seen = 0;  // of the entries the writes changed, those the real listing holds
  std::vector<bool> listed(changed->second.size());
  std::size_t i = 0;
  for (std::size_t at = 0; at < names.size(); ++i) {
    const std::size_t end = names.find('\0', at);
    const std::string_view name(names.data() + at, end - at);
    at = end + 1;
    EntryKind kind = i < kinds.size() ? kinds[i] : EntryKind::unknown;
    if (seen < listed.size()) {
      const auto found = changed->second.find(name);
      if (found != changed->second.end()) {
        listed[static_cast<std::size_t>(std::distance(changed->second.begin(), found))] = true;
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
  for (const auto& [name, node] : changed->second) {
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

// out points into the node, so a change through it changes the file's attributes. The first call
// copies the real list, after which the real file is not asked again; a file system without
// attributes gives an empty list, not an error.
int ReadThroughDisk::node_attributes(Node& node, std::vector<HostAttribute>*& out) {
  if (!node.attributes) {
    // Still the real file's own: read once, from an opening of the real entry.
    int handle = -1;
    if (const int err = real_.open(node.origin, HostOpen::read_entry, handle)) return err;
    std::vector<HostAttribute> read;
    const int err = real_.attributes(handle, read);
    real_.close(handle);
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

// Follows links, where entry_attributes answers for the entry itself. A node without a list of its
// own still has the real file's value, asked for at origin.
int ReadThroughDisk::dos_attributes(const std::string& path, std::string& out) {
  if (dirs_.empty()) return real_.dos_attributes(path, out);
  Entry e;
  std::string at;
  bool through = false;
  if (const int err = follow(path, e, at, through)) return err;
  if (e.real()) return real_.dos_attributes(through ? at : path, out);
  if (!e.node->attributes) return real_.entry_attributes(e.node->origin, out);
  for (const HostAttribute& a : *e.node->attributes) {
    if (a.name == "user.DOSATTRIB") {
      out = a.value;
      return 0;
    }
  }
  return ENODATA;
}

int ReadThroughDisk::entry_attributes(const std::string& path, std::string& out) {
  if (dirs_.empty()) return real_.entry_attributes(path, out);
  const Entry e = entry_at(path);
  if (e.real()) return real_.entry_attributes(path, out);
  if (e.gone) return ENOENT;
  if (e.node->meta.kind == HostKind::link) return ENODATA;
  if (!e.node->attributes) return real_.entry_attributes(e.node->origin, out);
  for (const HostAttribute& a : *e.node->attributes) {
    if (a.name == "user.DOSATTRIB") {
      out = a.value;
      return 0;
    }
  }
  return ENODATA;
}

int ReadThroughDisk::directory_times(const std::string& dir, DirTimes& out) {
  const HostStat* st = nullptr;
  // A directory the writes changed has no stamps to trust: its listing is looked at again.
  if (!dirs_.empty() && directory(dir, st) == 0 && dirs_.count({st->device, st->inode})) {
    return EOPNOTSUPP;
  }
  return real_.directory_times(dir, out);
}

int ReadThroughDisk::may_replace(const std::string& path) {
  if (dirs_.empty()) return real_.may_replace(path);
  const Entry e = entry_at(path);
  if (e.real()) return real_.may_replace(path);
  if (e.gone) return ENOENT;
  return e.node->origin.empty() ? 0 : real_.may_replace(e.node->origin);
}

// --- opening ----------------------------------------------------------------------------------

int ReadThroughDisk::open_real(const std::string& path, HostOpen how, int& handle) {
  int fd = -1;
  if (const int err = real_.open(path, how, fd)) return err;
  Handle h;
  h.real = true;
  h.path = path;
  // Real openings and numbers reserved by the probe share this one map; the real flag tells read
  // and close which way to go.
  handles_[fd] = std::move(h);
  handle = fd;
  return 0;
}

// Opens a file the writes hold. Where its bytes are still the real ones, a handle for reading has
// both real and node set: reads go to the descriptor, while attributes and identity come from the
// node. Otherwise a reserved number stands in for a descriptor.
int ReadThroughDisk::open_node(const NodePtr& node, const std::string& path, bool writable,
                               int& handle) {
  Handle h;
  h.node = node;
  h.writable = writable;
  h.path = path;
  if (!writable && !node->bytes && !node->origin.empty()) {
    // Its bytes are still the real file's: read through a real opening of it.
    int fd = -1;
    if (const int err = real_.open(node->origin, HostOpen::read_entry, fd)) return err;
    h.real = true;
    handles_[fd] = std::move(h);
    handle = fd;
    return 0;
  }
  int number = -1;
  if (const int err = probe_.reserve_handle(number)) return err;
  handles_[number] = std::move(h);
  handle = number;
  return 0;
}

int ReadThroughDisk::open(const std::string& path, HostOpen how, int& handle) {
  switch (how) {
    case HostOpen::read: {
      if (dirs_.empty()) return open_real(path, how, handle);
      // A real entry opened as the real disk opens it, unless what it leads to is hidden.
      if (entry_at(path).real()) {
        int fd = -1;
        const int err = real_.open(path, how, fd);
        // ENOENT may just mean that a real link leads to a name that exists among the writes;
        // follow finds that out below.
        if (err && err != ENOENT) return err;
        if (err == 0) {
          HostStat st;
          // A hidden inode stood behind a name the writes changed, so its real bytes may no longer
          // be what the run should see. The opening is then closed and the path followed again by
          // way of the entries.
          if (real_.stat_handle(fd, st) == 0 && !hidden_.count({st.device, st.inode})) {
            Handle h;
            h.real = true;
            h.path = path;
            h.seen = st;
            handles_[fd] = std::move(h);
            handle = fd;
            return 0;
          }
          real_.close(fd);
        }
      }
      Entry e;
      std::string at;
      bool through = false;
      if (const int err = follow(path, e, at, through)) return err;
      if (e.real()) return open_real(through ? at : path, how, handle);
      return open_node(e.node, at, false, handle);
    }
    case HostOpen::read_entry: {
      const Entry e = entry_at(path);
      if (e.real()) return open_real(path, how, handle);
      if (e.gone) return ENOENT;
      if (e.node->meta.kind == HostKind::link) return ELOOP;
      return open_node(e.node, path, false, handle);
    }
    case HostOpen::write_truncate: {
      Entry e;
      std::string at;
      int err = follow(path, e, at);
      if (err == ENOENT) {
        // A new file, where the name stands.
        e = entry_at(path);
        if (!e.keyed()) return e.dir_error;
        if (e.real() && exists(e, path) == 0) return EACCES;  // a dangling link
        if ((err = probe_.may_change_entries(e.dir_path))) return err;
        NodePtr node = fresh_node(e, real_.new_file_permissions());
        put(e, node);
        return open_node(node, path, true, handle);
      }
      if (err) return err;
      if (!e.keyed()) return e.dir_error;
      if (e.real()) {
        // Written in place: the real file's identity, owner and mode, its bytes cut to none.
        HostStat st;
        if ((err = real_.stat(at, st))) return err;
        if (st.kind != HostKind::regular) return EACCES;
        if (st.owner != real_.user() && real_.may_replace(at) == EACCES) return EACCES;
        if ((err = probe_.may_write(at))) return err;
        e.node = std::make_shared<Node>();
        e.node->meta = st;
        // origin stays, so the attributes and later questions about write permission still go to
        // the real file, although its bytes are dropped.
        e.node->origin = at;
        put(e, e.node);
      } else if (!e.node->origin.empty() && (err = probe_.may_write(e.node->origin))) {
        return err;
      }
      // Leaves the node with no bytes whether it is new here or had some before. Handles that read
      // from the node see the cut as well, since they share it.
      e.node->bytes.emplace();
      return open_node(e.node, at, true, handle);
    }
    case HostOpen::create_exclusive: {
      const Entry e = entry_at(path);
      if (!e.keyed()) return e.dir_error;
      const int there = exists(e, path);
      if (there == 0) return EEXIST;
      if (there != ENOENT) return there;
      if (const int err = probe_.may_change_entries(e.dir_path)) return err;
      NodePtr node = fresh_node(e, 0600 & real_.new_file_permissions());
      put(e, node);
      return open_node(node, path, true, handle);
    }
  }
  return EINVAL;
}

// The directory gives the file its device and, with setgid, its group, but the file is put under
// no name. It lives as long as its handle unless link_unnamed stores the node in an entry.
int ReadThroughDisk::open_unnamed(const std::string& dir, int& handle) {
  const HostStat* st = nullptr;
  if (const int err = directory(dir, st)) return err;
  if (const int err = probe_.may_change_entries(dir)) return err;
  Entry home;
  home.dir = {st->device, st->inode};
  home.dir_path = dir;
  return open_node(fresh_node(home, 0600 & real_.new_file_permissions()), dir, true, handle);
}

// The entry and the handle share the node from here on, so what is written through the handle
// afterwards shows under the name.
int ReadThroughDisk::link_unnamed(int handle, const std::string& path) {
  Handle* h = find(handle);
  if (!h || !h->node) return EBADF;
  const Entry e = entry_at(path);
  if (!e.keyed()) return e.dir_error;
  const int there = exists(e, path);
  if (there == 0) return EEXIST;
  if (there != ENOENT) return there;
  if (e.dir.first != h->node->meta.device) return EXDEV;
  if (const int err = probe_.may_change_entries(e.dir_path)) return err;
  put(e, h->node);
  return 0;
}

// --- handles ----------------------------------------------------------------------------------

int ReadThroughDisk::stat_handle(int handle, HostStat& out) {
  Handle* h = find(handle);
  if (h && h->seen) {  // looked at just now, when it was opened
    out = *h->seen;
    h->seen.reset();
    return 0;
  }
  if (!h || h->real) return real_.stat_handle(handle, out);
  out = h->node->meta;
  if (h->node->bytes) out.size = h->node->bytes->size();
  return 0;
}

// Reads a node's bytes at the handle's own offset, while a real opening keeps its position in the
// kernel. unkept_reads_ counts the reads that were given zeros for bytes past what was kept, so a
// result that rests on such bytes can be told apart.
long ReadThroughDisk::read(int handle, char* buffer, std::size_t size) {
  Handle* h = find(handle);
  if (!h || h->real) return real_.read(handle, buffer, size);
  bool unkept = false;
  const std::size_t n = h->node->bytes->read(h->offset, buffer, size, unkept);
  if (unkept) ++unkept_reads_;
  h->offset += n;
  return static_cast<long>(n);
}

// Reports the whole size as written even past keep_, so the run sees a disk that takes its data.
// An error comes back negative because the return value also carries the count.
long ReadThroughDisk::write(int handle, const char* buffer, std::size_t size) {
  Handle* h = find(handle);
  if (!h || !h->writable) return -EBADF;
  h->node->bytes->write(h->offset, buffer, size, keep_);
  h->offset += size;
  return static_cast<long>(size);
}

int ReadThroughDisk::sync(int handle) {
  return find(handle) ? 0 : EBADF;
}

int ReadThroughDisk::set_permissions(int handle, uint32_t permissions) {
  Handle* h = find(handle);
  if (!h || !h->node) return EPERM;  // a real file is never changed
  h->node->meta.permissions = permissions & 07777;
  h->node->meta.owner_write = (permissions & 0200) != 0;
  return 0;
}

int ReadThroughDisk::set_owner(int handle, uint32_t owner, uint32_t group) {
  Handle* h = find(handle);
  if (!h || !h->node) return EPERM;
  if (const int err = probe_.may_give(h->node->meta.owner, owner, group)) return err;
  h->node->meta.owner = owner;
  h->node->meta.group = group;
  return 0;
}

int ReadThroughDisk::close(int handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return real_.close(handle);
  // Copied before the erase, which ends the life of the handle. A lock noted in it goes at the
  // same time, as closing the last descriptor of an opening drops its flock.
  const bool real = found->second.real;
  handles_.erase(found);
  if (real) return real_.close(handle);
  probe_.release_handle(handle);
  return 0;
}

int ReadThroughDisk::attributes(int handle, std::vector<HostAttribute>& out) {
  Handle* h = find(handle);
  if (!h || !h->node) return real_.attributes(handle, out);
  std::vector<HostAttribute>* kept = nullptr;
  if (const int err = node_attributes(*h->node, kept)) return err;
  out = *kept;
  return 0;
}

// Changes the node's list, which node_attributes first fills from the real file; without that,
// setting one attribute would make the others vanish.
int ReadThroughDisk::set_attribute(int handle, const std::string& name, const std::string& value) {
  Handle* h = find(handle);
  if (!h || !h->node) return EPERM;
  std::vector<HostAttribute>* kept = nullptr;
  if (const int err = node_attributes(*h->node, kept)) return err;
  const auto same = [&](const HostAttribute& a) { return a.name == name; };
  const auto found = std::find_if(kept->begin(), kept->end(), same);
  if (found == kept->end()) {
    kept->push_back({name, value});
  } else {
    found->value = value;
  }
  return 0;
}

// --- names ------------------------------------------------------------------------------------

int ReadThroughDisk::rename(const std::string& from, const std::string& to) {
  Entry source = entry_at(from);
  if (!source.keyed()) return source.dir_error;
  Entry target = entry_at(to);
  if (!target.keyed()) return target.dir_error;
  if (const int err = exists(source, from)) return err;
  if (source.dir.first != target.dir.first) return EXDEV;
  if (const int err = may_move(source, from)) return err;
  const int there = exists(target, to);
  if (there != 0 && there != ENOENT) return there;
  if (const int err =
          there == 0 ? may_move(target, to) : probe_.may_change_entries(target.dir_path)) {
    return err;
  }
  // A rename onto itself must stop here, since putting the node and then a null under the same
  // name would leave the file removed.
  if (source.dir == target.dir && source.name == target.name) return 0;
  if (const int err = node_of(from, source)) return err;
  put(target, source.node);
  put(source, nullptr);
  return 0;
}

int ReadThroughDisk::exchange(const std::string& a, const std::string& b) {
  Entry one = entry_at(a);
  if (!one.keyed()) return one.dir_error;
  Entry two = entry_at(b);
  if (!two.keyed()) return two.dir_error;
  if (const int err = exists(one, a)) return err;
  if (const int err = exists(two, b)) return err;
  if (one.dir.first != two.dir.first) return EXDEV;
  if (const int err = may_move(one, a)) return err;
  if (const int err = may_move(two, b)) return err;
  // Both nodes are taken before the first put, because a real entry has no node yet to place under
  // the other name.
  if (const int err = node_of(a, one)) return err;
  if (const int err = node_of(b, two)) return err;
  put(one, two.node);
  put(two, one.node);
  return 0;
}

// Stores one node under both names, so they share bytes, mode and attributes as hard links do.
int ReadThroughDisk::link(const std::string& from, const std::string& to) {
  Entry source = entry_at(from);
  if (!source.keyed()) return source.dir_error;
  const Entry target = entry_at(to);
  if (!target.keyed()) return target.dir_error;
  if (const int err = exists(source, from)) return err;
  const int there = exists(target, to);
  if (there == 0) return EEXIST;
  if (there != ENOENT) return there;
  if (source.dir.first != target.dir.first) return EXDEV;
  if (const int err = probe_.may_change_entries(target.dir_path)) return err;
  if (const int err = node_of(from, source)) return err;
  put(target, source.node);
  return 0;
}

int ReadThroughDisk::unlink(const std::string& path) {
  const Entry e = entry_at(path);
  if (!e.keyed()) return e.dir_error;
  HostStat st;
  if (const int err = exists(e, path, &st)) return err;
  if (st.kind == HostKind::directory) return EISDIR;
  if (const int err = may_move(e, path)) return err;
  // The null stays as a mark; without it entry_at would report the real file again.
  put(e, nullptr);
  return 0;
}

int ReadThroughDisk::sync_directory(const std::string& dir) {
  const HostStat* st = nullptr;
  return directory(dir, st);
}

// --- locks ------------------------------------------------------------------------------------

int ReadThroughDisk::open_lock_file(const std::string& path, int& handle, bool& made) {
  made = false;
  const Entry e = entry_at(path);
  if (!e.keyed()) return e.dir_error;
  if (e.node) {
    if (e.node->meta.kind == HostKind::link) return ELOOP;
    return open_node(e.node, path, false, handle);
  }
  // An untouched name: a real lock file is opened to read, which changes nothing on the disk. A
  // name the writes removed skips this and gets a new file in memory, as does one the real
  // directory lacks.
  if (e.real()) {
    HostStat st;
    const int err = real_.look(path, st);
    if (err == 0 && st.kind == HostKind::link) return ELOOP;
    if (err == 0) return open_real(path, HostOpen::read_entry, handle);
    if (err != ENOENT) return err;
  }
  if (const int err = probe_.may_change_entries(e.dir_path)) return err;
  NodePtr node = fresh_node(e, 0600 & real_.new_file_permissions());
  put(e, node);
  made = true;
  return open_node(node, path, false, handle);
}

// Tells whether the lock could be had and notes it in the handle, without locking the real file.
// Because no real lock is taken, the system cannot show the ones held through this object;
// held_here finds those, and the probe finds the locks of others.
int ReadThroughDisk::try_lock(int handle) {
  Handle* h = find(handle);
  if (!h) return EBADF;
  DirKey id;
  if (const int err = identity(handle, *h, id)) return err;
  if (held_here(id, handle)) return EWOULDBLOCK;
  if (id.second < kFirstMemoryInode && probe_.locked_elsewhere(id.first, id.second)) {
    return EWOULDBLOCK;
  }
  h->lock = id;
  return 0;
}

int ReadThroughDisk::wait_lock(int handle, const sigset_t& /*open*/) {
  Handle* h = find(handle);
  if (!h) return EBADF;
  DirKey id;
  if (const int err = identity(handle, *h, id)) return err;
  if (held_here(id, handle)) return EDEADLK;  // this run's own: it would wait for ever
  // Another run's: the night would wait here until it let go. The check goes on as if it had.
  if (id.second < kFirstMemoryInode && probe_.locked_elsewhere(id.first, id.second)) {
    waits_.push_back(h->path);
  }
  h->lock = id;
  return 0;
}

// Tells whether path still names the file the handle holds: 0 if so, ESTALE if the name is gone,
// stands for another inode or is no regular file. A lock file deleted and made again in memory has
// a new inode number, so a lock on the old one no longer counts under that name.
int ReadThroughDisk::names_lock_file(int handle, const std::string& path) {
  Handle* h = find(handle);
  if (!h) return EBADF;
  DirKey id;
  if (const int err = identity(handle, *h, id)) return err;
  const Entry e = entry_at(path);
  if (!e.keyed()) return e.dir_error == ENOENT ? ESTALE : e.dir_error;
  HostStat st;
  const int err = exists(e, path, &st);
  if (err == ENOENT) return ESTALE;
  if (err) return err;
  return st.kind == HostKind::regular && DirKey{st.device, st.inode} == id ? 0 : ESTALE;
}

// The name is checked first, so a lock file that has been replaced since the handle was opened is
// left alone.
int ReadThroughDisk::remove_lock_file(int handle, const std::string& path) {
  if (const int err = names_lock_file(handle, path)) return err;
  put(entry_at(path), nullptr);
  return 0;
}

}  // namespace bultex
