// The disk of a check: every read goes through to the real disk, every write stays in memory,
// so that the program's own stages run a whole night on a board without changing a byte, a
// name or a time stamp of it. What a write would have met on the host (a directory the user
// may not write, a read-only mount, another run's lock) is asked of a WriteProbe instead of
// being tried. A lock that another run holds is answered as free once the run has said it would
// wait for it: the check never waits, and records the wait.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/dos/disk.h"

namespace bultex {

// What the host would say to the writes a check does not make.
class WriteProbe {
 public:
  virtual ~WriteProbe() = default;
  // Whether entries could be made, renamed or removed in the directory at path (links
  // followed): 0, or the errno such a call would meet (EACCES, EROFS, EPERM, ...).
  virtual int may_change_entries(const std::string& dir) = 0;
  // Whether the existing file at path could be opened for writing: 0 or the errno.
  virtual int may_write(const std::string& path) = 0;
  // Whether another process holds a lock on the file (device, inode).
  virtual bool locked_elsewhere(uint64_t device, uint64_t inode) = 0;
  // Whether a file of file_owner's could be given owner and group: 0, or EPERM.
  virtual int may_give(uint32_t file_owner, uint32_t owner, uint32_t group) = 0;
  // The group a new file gets outside a set-group-ID directory.
  virtual uint32_t group() = 0;
  // A handle number for a file held in memory that no handle of the real disk can have; where
  // the host counts handles against a limit it is one of them (EMFILE when none is left).
  virtual int reserve_handle(int& handle) = 0;
  virtual void release_handle(int handle) = 0;
};

// A file's bytes in memory, in the blocks they were written in, those below keep only: a
// page of many megabytes grows without being copied, and costs only its length.
class WrittenBytes {
 public:
  uint64_t size() const { return size_; }
  // Up to size bytes from offset into buffer, zeros where nothing was kept (unkept set);
  // how many.
  std::size_t read(uint64_t offset, char* buffer, std::size_t size, bool& unkept) const;
  void write(uint64_t offset, const char* buffer, std::size_t size, uint64_t keep);

 private:
  std::vector<std::string> blocks_;
  std::vector<uint64_t> starts_;  // where each block starts
  uint64_t kept_ = 0;             // the bytes below this are in the blocks
  uint64_t size_ = 0;
};

class ReadThroughDisk final : public Disk {
 public:
  // real: read, never written. probe: the host's answers for the writes. keep: of each file
  // written, the bytes kept from its start; beyond them only its length, read back as zeros.
  // A run that reads back only what it parses (its work files) and copies its pages without
  // looking at them is judged the same with a keep that holds its work files.
  ReadThroughDisk(Disk& real, WriteProbe& probe, uint64_t keep = UINT64_MAX)
      : real_(real), probe_(probe), keep_(keep) {}
  ~ReadThroughDisk() override;
  ReadThroughDisk(const ReadThroughDisk&) = delete;
  ReadThroughDisk& operator=(const ReadThroughDisk&) = delete;

  // A lock another run held, which a run of the night would have waited for: the lock file's
  // path. Cleared by take_waits().
  std::vector<std::string> take_waits() { return std::exchange(waits_, {}); }
  // How many entries the writes kept in memory have changed so far (made, replaced, removed).
  std::size_t changed_entries() const;
  // How many reads came to bytes beyond keep, which were not kept.
  std::size_t unkept_reads() const { return unkept_reads_; }

  int stat(const std::string& path, HostStat& out) override;
  int stat_handle(int handle, HostStat& out) override;
  int look(const std::string& path, HostStat& out) override;
  int real_path(const std::string& path, std::string& out) override;
  int list(const std::string& dir, std::string& names, std::vector<EntryKind>& kinds) override;
  int dos_attributes(const std::string& path, std::string& out) override;
  int open(const std::string& path, HostOpen how, int& handle) override;
  int open_unnamed(const std::string& dir, int& handle) override;
  int link_unnamed(int handle, const std::string& path) override;
  long read(int handle, char* buffer, std::size_t size) override;
  long write(int handle, const char* buffer, std::size_t size) override;
  int sync(int handle) override;
  int set_permissions(int handle, uint32_t permissions) override;
  int set_owner(int handle, uint32_t owner, uint32_t group) override;
  int close(int handle) override;
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;
  int link(const std::string& from, const std::string& to) override;
  int unlink(const std::string& path) override;
  int sync_directory(const std::string& dir) override;
  int working_directory(std::string& out) override { return real_.working_directory(out); }
  int open_lock_file(const std::string& path, int& handle, bool& made) override;
  int try_lock(int handle) override;
  int attributes(int handle, std::vector<HostAttribute>& out) override;
  int set_attribute(int handle, const std::string& name, const std::string& value) override;
  int wait_lock(int handle, const sigset_t& open) override;
  int names_lock_file(int handle, const std::string& path) override;
  int remove_lock_file(int handle, const std::string& path) override;
  // Passed on: giving up root changes the process, not the disk.
  int become_user(uint32_t user, uint32_t group) override { return real_.become_user(user, group); }
  int may_replace(const std::string& path) override;
  uint32_t user() override { return real_.user(); }
  uint64_t random_number() override { return real_.random_number(); }
  uint32_t new_file_permissions() override { return real_.new_file_permissions(); }
  int directory_times(const std::string& dir, DirTimes& out) override;
  int start_writeback(int, uint64_t, uint64_t) override { return 0; }
  int entry_attributes(const std::string& path, std::string& out) override;

 private:
  // A directory or a file, by device and inode: two spellings of one directory are one.
  using DirKey = std::pair<uint64_t, uint64_t>;
  // The inodes of the files made in memory: above every inode a real file system gives.
  static constexpr uint64_t kFirstMemoryInode = uint64_t{1} << 62;
  // A file as the writes left it. Its bytes and attributes are those of the real entry at
  // origin until a write gives it its own.
  struct Node {
    HostStat meta;
    std::optional<WrittenBytes> bytes;
    std::optional<std::vector<HostAttribute>> attributes;
    std::string origin;  // the real entry it stands for, empty for a file made in memory
  };
  using NodePtr = std::shared_ptr<Node>;
  // Where an entry stands, and what it is there: a real entry (node null, not gone), one the
  // writes put there (node), or one they removed (gone).
  struct Entry {
    int dir_error = 0;  // not 0: the directory cannot be reached, and the real disk answers
    DirKey dir{};
    std::string dir_path;
    std::string name;
    NodePtr node;
    bool gone = false;
    bool keyed() const { return dir_error == 0; }
    bool real() const { return !node && !gone; }
  };
  struct Handle {
    NodePtr node;       // null: a real file, read through the real disk's handle
    bool real = false;  // the number is the real disk's handle
    bool writable = false;
    std::optional<DirKey> lock;  // the file whose lock it holds, among this disk's handles
    uint64_t offset = 0;
    std::string path;              // as opened, for a recorded wait
    std::optional<HostStat> seen;  // its stat, taken as it was opened, for the first look
  };

  // The directory at dir (links followed): its key and its stat.
  int directory(const std::string& dir, const HostStat*& out);
  Entry entry_at(const std::string& path);
  // Whether the entry exists, on the real disk or among the writes: 0, ENOENT or another errno.
  int exists(const Entry& e, const std::string& path, HostStat* st = nullptr);
  // The entry path names with every link followed, and the path of that last entry; through:
  // whether an entry of the writes was met on the way.
  int follow(const std::string& path, Entry& out, std::string& final_path, bool& through);
  int follow(const std::string& path, Entry& out, std::string& final_path) {
    bool through = false;
    return follow(path, out, final_path, through);
  }
  // The entry as a node of the writes: a real entry becomes one that stands for it.
  int node_of(const std::string& path, Entry& e);
  void put(const Entry& at, NodePtr node);  // null: the entry is removed
  int open_real(const std::string& path, HostOpen how, int& handle);
  int open_node(const NodePtr& node, const std::string& path, bool writable, int& handle);
  // A new file made in memory in the entry's directory, this run's, with these permissions.
  NodePtr fresh_node(const Entry& at, uint32_t permissions);
  int node_attributes(Node& node, std::vector<HostAttribute>*& out);
  // The rules a real rename, link or removal would meet for a real entry: the sticky-directory
  // rules of the real disk, and the directory's write permission.
  int may_move(const Entry& e, const std::string& path);
  Handle* find(int handle);
  int identity(int handle, const Handle& h, DirKey& out);
  // Whether a handle of this disk other than except holds the lock of the file id.
  bool held_here(const DirKey& id, int except) const;

  Disk& real_;
  WriteProbe& probe_;
  std::unordered_map<std::string, HostStat> directories_;  // by path, as first seen
  // The entries the writes changed, by directory, then by name (found by a view of one too).
  std::map<DirKey, std::map<std::string, NodePtr, std::less<>>> dirs_;
  std::set<DirKey> hidden_;  // real files whose entries the writes replaced, moved or removed
  std::map<int, Handle> handles_;
  std::vector<std::string> waits_;
  uint64_t keep_;
  std::size_t unkept_reads_ = 0;
  uint64_t next_inode_ = kFirstMemoryInode;
};

}  // namespace bultex
