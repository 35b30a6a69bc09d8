// The host of a check: every read goes through to the real host, every write stays in memory,
// so that the program's own stages run a whole night on a board without changing a byte, a
// name or a time stamp of it. It stands where the real host stands, below the disk on a host
// (run/dos/host_disk.h), which applies our rules to the check's writes as to a night's. What a
// write would have met in the kernel (a directory the user may not write, a read-only mount,
// the sticky bit, another run's lock) is answered here, the permissions asked of a WriteProbe
// instead of being tried. A lock that another run holds is answered as free once the run has
// said it would wait for it: the check never waits, and records the wait.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nightly/write_probe.h"
#include "nightly/written_bytes.h"
#include "run/dos/host.h"

namespace bultex {

class ThroughDir;
class ThroughFile;

class ReadThroughHost final : public Host {
 public:
  // real: read, never written. probe: the host's answers for the writes. keep: of each file
  // written, the bytes kept from its start; beyond them only its length, read back as zeros.
  // A run that reads back only what it parses (its work files) and copies its pages without
  // looking at them is judged the same with a keep that holds its work files.
  ReadThroughHost(Host& real, WriteProbe& probe, uint64_t keep = UINT64_MAX);
  ~ReadThroughHost() override;
  ReadThroughHost(const ReadThroughHost&) = delete;
  ReadThroughHost& operator=(const ReadThroughHost&) = delete;

  // A lock another run held, which a run of the night would have waited for: the lock file's
  // path. Cleared by take_waits().
  std::vector<std::string> take_waits() { return std::exchange(waits_, {}); }
  // How many entries the writes kept in memory have changed so far (made, replaced, removed).
  std::size_t changed_entries() const;
  // How many reads came to bytes beyond keep, which were not kept.
  std::size_t unkept_reads() const { return unkept_reads_; }

  HostDir& root() override;
  int working_directory(std::string& out) override { return real_.working_directory(out); }
  uint32_t user() override { return real_.user(); }
  uint32_t new_file_permissions() override { return real_.new_file_permissions(); }
  uint64_t random_number() override { return real_.random_number(); }
  int now(int64_t& ns) override { return real_.now(ns); }
  unsigned long handle_limit() override { return real_.handle_limit(); }
  bool overrides_owners() override { return real_.overrides_owners(); }
  std::optional<std::vector<uint32_t>> account_groups(uint32_t user) override {
    return real_.account_groups(user);
  }
  // Passed on: giving up root changes the process, not the disk.
  int set_groups(const std::vector<uint32_t>& groups) override { return real_.set_groups(groups); }
  int set_group(uint32_t group) override { return real_.set_group(group); }
  int set_user(uint32_t user) override { return real_.set_user(user); }
  bool can_become_root() override { return real_.can_become_root(); }

 private:
  friend class ThroughDir;
  friend class ThroughFile;

  // A directory or a file, by device and inode: two spellings of one directory are one.
  using Key = std::pair<uint64_t, uint64_t>;
  // The inodes of the files made in memory: above every inode a real file system gives.
  static constexpr uint64_t kFirstMemoryInode = uint64_t{1} << 62;
  // A file (or a link) as the writes left it. Its bytes and attributes are those of the real
  // entry at origin until a write gives it its own.
  struct Node {
    HostStat meta;
    std::optional<WrittenBytes> bytes;
    std::optional<std::vector<HostAttribute>> attributes;
    std::string origin;  // the real entry it stands for (an absolute path), empty for a new file
  };
  using NodePtr = std::shared_ptr<Node>;
  // The entries the writes changed in one directory, by name: a node, or null where removed.
  struct Changed {
    std::string path;  // the directory, as first changed
    std::map<std::string, NodePtr, std::less<>> entries;
  };

  // The entry name of the directory key: found (node null where removed), or not changed.
  const NodePtr* changed(const Key& dir, const std::string& name) const;
  // Whether any directory's entry of this name was changed: a path through none of them is
  // the real host's to resolve.
  bool touches(const std::string& path) const;
  // Puts node (null: removes the entry) at name in dir (its path), over the real entry there.
  void put(const Key& dir, const std::string& dir_path, const std::string& name, NodePtr node);
  // A new file made in memory in dir (its stat), this run's, with these permissions.
  NodePtr fresh_node(const HostStat& dir, uint32_t permissions);
  // A node standing for the real entry at origin, of this stat.
  static NodePtr real_node(const HostStat& st, std::string origin);
  // A directory's stat as a run should see it: one whose entries the writes changed has
  // stamps of now, too fresh to trust, so that its listing is read again.
  void restamp(HostStat& st);
  // The real file at origin, opened to read its bytes or attributes.
  int open_origin(const Node& node, std::unique_ptr<HostFile>& out);
  int node_attributes(Node& node, std::vector<HostAttribute>*& out);
  // Whether a file of this host other than except holds the lock of the file id.
  bool held_here(const Key& id, const ThroughFile* except) const;

  Host& real_;
  WriteProbe& probe_;
  uint64_t keep_;
  std::unique_ptr<ThroughDir> root_;
  std::map<Key, Changed> dirs_;
  std::set<std::string, std::less<>> names_;  // every name changed, in whatever directory
  std::set<const ThroughFile*> files_;        // open, for the locks they hold
  std::vector<std::string> waits_;
  std::size_t unkept_reads_ = 0;
  uint64_t next_inode_ = kFirstMemoryInode;
};

// A directory of the check's host: the real one held, and the writes' entries of it.
class ThroughDir final : public HostDir {
 public:
  // root: the real root, to which names are absolute paths.
  ThroughDir(ReadThroughHost& host, std::unique_ptr<HostDir> real, HostDir* real_root,
             std::string path, const HostStat& st);

  int stat(HostStat& out) override;
  int look(const std::string& name, HostStat& out) override;
  int read_link(const std::string& name, std::string& target, HostStat& link) override;
  int open_dir(const std::string& name, DirOpen how, std::unique_ptr<HostDir>& out) override;
  int open(const std::string& name, FileOpen how, uint32_t mode,
           std::unique_ptr<HostFile>& out) override;
  int dir_beneath(const std::string& rest, DirOpen how, std::unique_ptr<HostDir>& out) override;
  int file_beneath(const std::string& rest, FileOpen how, uint32_t mode,
                   std::unique_ptr<HostFile>& out) override;
  int list(std::string& names, std::vector<EntryKind>& kinds) override;
  int rename(const std::string& name, HostDir& to, const std::string& to_name, Rename how) override;
  int link(const std::string& name, HostDir& to, const std::string& to_name) override;
  int link_file(HostFile& file, const std::string& name) override;
  int unlink(const std::string& name) override;
  int sync() override { return 0; }
  int entry_attribute(const std::string& name, const std::string& attribute,
                      std::string& out) override;

 private:
  using Key = ReadThroughHost::Key;
  using NodePtr = ReadThroughHost::NodePtr;
  // An entry, where it stands: its directory (key, path, stat), its name there and the name
  // the real directory takes for it; what the writes made of it.
  struct Place {
    Key dir{};
    std::string dir_path;
    HostStat dir_st;
    std::string name;
    std::string real_name;
    NodePtr node;       // the writes' entry
    bool gone = false;  // removed by the writes
    bool real() const { return !node && !gone; }
    std::string path() const;
  };
  int place(const std::string& name, Place& out);
  HostDir& real() { return real_ ? *real_ : *real_root_; }
  // The entry's look: 0, ENOENT, or the real host's errno.
  int look_at(const Place& p, HostStat& out);
  // The kernel's rule for renaming over or removing an entry in a sticky directory: EPERM
  // where neither the entry nor the directory is the user's, and the process cannot override.
  int sticky(const Place& p, const HostStat& entry);
  // The rules for removing or replacing the entry at p (which exists, of stat st).
  int may_remove(const Place& p, const HostStat& st);
  // The entry as a node of the writes: a real entry becomes one that stands for it.
  int node_of(Place& p);
  int wrap(std::unique_ptr<HostDir> real, std::string path, std::unique_ptr<HostDir>& out);
  // The directory rest names from here, lexically (no link is followed on the way).
  std::string path_of(const std::string& rest) const;

  ReadThroughHost& host_;
  std::unique_ptr<HostDir> real_;  // null: the root
  HostDir* real_root_;
  std::string path_;
  HostStat st_;
};

// A file of the check's host: a real file read through, or one of the writes' nodes.
class ThroughFile final : public HostFile {
 public:
  using NodePtr = ReadThroughHost::NodePtr;
  // real: the real file read (null where the node's own bytes are read or written). id: the
  // number of a file without a real one, reserved of the probe. path: as opened, for a wait.
  ThroughFile(ReadThroughHost& host, std::unique_ptr<HostFile> real, NodePtr node, int id,
              bool writable, std::string path);
  ~ThroughFile() override;
  ThroughFile(const ThroughFile&) = delete;
  ThroughFile& operator=(const ThroughFile&) = delete;

  // Where the node it writes is to be put once it is judged and cut: a real file written in
  // place, which stays the real one's until then.
  void put_on_truncate(ReadThroughHost::Key dir, std::string dir_path, std::string name) {
    pending_ = Pending{dir, std::move(dir_path), std::move(name)};
  }
  const NodePtr& node() const { return node_; }
  const std::optional<ReadThroughHost::Key>& lock() const { return lock_; }

  int id() const override { return id_; }
  long read(char* buffer, std::size_t size) override;
  long write(const char* buffer, std::size_t size) override;
  int sync() override { return 0; }
  int stat(HostStat& out) override;
  int truncate() override;
  int set_permissions(uint32_t permissions) override;
  int set_owner(uint32_t owner, uint32_t group) override;
  int attributes(std::vector<HostAttribute>& out) override;
  int attribute(const std::string& name, std::string& out) override;
  int set_attribute(const std::string& name, const std::string& value) override;
  int try_lock() override;
  int wait_lock(const sigset_t& open) override;
  int start_writeback(uint64_t, uint64_t) override { return 0; }
  int close() override;

 private:
  struct Pending {
    ReadThroughHost::Key dir;
    std::string dir_path;
    std::string name;
  };
  int identity(ReadThroughHost::Key& out);
  // The node's bytes, read from the real file where it has none of its own yet.
  int own_bytes();

  ReadThroughHost& host_;
  std::unique_ptr<HostFile> real_;
  NodePtr node_;
  int id_;
  bool reserved_;  // id_ is the probe's
  bool writable_;
  std::string path_;
  uint64_t offset_ = 0;
  std::optional<Pending> pending_;
  std::optional<ReadThroughHost::Key> lock_;
  bool closed_ = false;
};

}  // namespace bultex
