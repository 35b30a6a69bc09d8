// An in-memory host for tests: a tree of directories, regular files, symbolic links and other
// files (FIFOs), with permission bits, an owner and extended attributes per entry, directory
// order = the order entries were made. The running user is root (uid 0) unless set otherwise.
// It makes the kernel's checks only, with the fs.protected_* settings off: the permission bits
// (read, write, search, by owner, group and others; the superuser passes them: EACCES), the
// sticky bit's EPERM on renaming over or removing an entry that neither the user nor the
// directory's owner owns (unless the process overrides owners), a link at a name that a call
// does not follow (ELOOP, ENOTDIR), a name taken (EEXIST). The builders and observers are bound
// by none of them.
// It records every change made through its directories and files, with canonical paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/dos/host.h"

namespace bultex {

class MemoryDir;
class MemoryFile;

class MemoryHost : public Host {
 public:
  // Makes the working directory (and its parents).
  explicit MemoryHost(const std::string& working_directory = "/board");
  ~MemoryHost() override;
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // Building the tree. Relative paths are taken from the working directory; missing parent
  // directories are made. Adding over an existing entry replaces it in its place.
  void add_dir(const std::string& path);
  void add_file(const std::string& path, std::string bytes);
  void add_symlink(const std::string& path, std::string target);
  void add_fifo(const std::string& path);  // stands for every file that is not regular
  void set_owner_write(const std::string& path, bool writable);  // follows links
  // The entry's owner and group; a link's own, not its target's.
  void set_owner(const std::string& path, uint32_t owner, uint32_t group);
  // All permission bits, the sticky bit among them: set_mode(dir, 01777) makes a /tmp.
  void set_mode(const std::string& path, uint32_t mode);  // follows links
  void set_running_user(uint32_t uid) { user_ = uid; }
  // The running user's group (the first, which new files get) and its other groups, by which
  // the group permission bits of an entry apply to it.
  void set_running_groups(std::vector<uint32_t> groups) {
    group_ = groups.empty() ? 0 : groups.front();
    groups_ = std::move(groups);
  }
  void set_dos_attributes(const std::string& path, std::string value);
  // Any extended attribute ("system.posix_acl_access" stands for the access ACL).
  void set_attribute(const std::string& path, const std::string& name, std::string value);
  void set_working_directory(const std::string& path);
  // Whether the superuser overrides the owners of files (CAP_FOWNER); it does unless a test
  // takes that away, as a service whose capabilities are bounded.
  void set_root_overrides_owners(bool overrides) { root_overrides_owners_ = overrides; }
  // The groups of user's account, its own group first; a user without one has no account.
  void set_account(uint32_t user, std::vector<uint32_t> groups) {
    accounts_[user] = std::move(groups);
  }

  // Looking at it.
  bool exists(const std::string& path) const;  // the entry itself; a dangling link exists
  // The bytes of a regular file (links followed); throws std::logic_error with dump() if none.
  std::string contents(const std::string& path) const;
  std::vector<std::string> names(const std::string& dir) const;  // in directory order
  // The extended attributes of the file path names (links followed), by name.
  std::map<std::string, std::string> attributes_of(const std::string& path) const;
  // One change made through the host's directories, files and user, with canonical paths.
  struct Change {
    enum class Kind {
      create,     // path made
      truncate,   // path cut to length 0 to be written in place
      rename,     // path renamed to to
      exchange,   // path and to swapped
      unlink,     // path removed
      link,       // an unnamed file named path
      hard_link,  // a second name, to, for the file path names
      sync_dir,   // the entries of the directory path made durable
      user,       // the superuser's rights given up for user and group
    };
    Kind kind;
    std::string path;
    std::string to;
    uint32_t user = 0;
    uint32_t group = 0;
    // As a line: "create P", "truncate P", "rename A B", "exchange A B", "unlink P", "link P",
    // "hard-link A B", "sync-dir P", "user U G".
    std::string line() const;
  };
  // Every change, in order; and as lines.
  const std::vector<Change>& changes() const { return changes_; }
  std::vector<std::string> change_lines() const;
  std::vector<std::string> created() const;  // the paths of "create" changes
  std::vector<std::string> removed() const;  // the paths of "unlink" changes
  int open_handles() const { return static_cast<int>(files_.size()); }  // open files
  // The process may have this many handles, three of them standard input, output and error: an
  // open file or a held directory beyond them is refused with EMFILE.
  void limit_handles(unsigned long handles) { handle_limit_ = handles; }
  std::string dump() const;  // the whole tree, one entry a line, for failure messages

  // Every write call takes at most this many bytes (a short write); 0 lifts the limit.
  void limit_writes(std::size_t bytes_per_call) { write_limit_ = bytes_per_call; }
  // How many read calls were made.
  std::size_t read_calls() const { return read_calls_; }
  // Every read call gives at most this many bytes; 0 lifts the limit.
  void limit_reads(std::size_t bytes_per_call) { read_limit_ = bytes_per_call; }
  // The disk takes this many more bytes in all; a write beyond is cut short, the next ENOSPC.
  void set_space(std::size_t bytes) { space_ = bytes; }
  // Another live run holds a lock on the file at path: try_lock on it is refused; wait_lock gets
  // it (once lock_wait_fault lets it through), as if the other run had ended, which removed the
  // name first when removes_name (as a run removes its lock file).
  void hold_file_lock_elsewhere(const std::string& path, bool removes_name = false);
  // Called as each lock wait begins, before it looks at the signals: the moment a stop that
  // comes just then must not be lost.
  void on_lock_wait(std::function<void()> begins) { lock_wait_begins_ = std::move(begins); }
  // What a host may lack (run/dos/host_lacks.h).
  // The file system cannot make unnamed files: opening one fails with EOPNOTSUPP.
  void refuse_unnamed() { refuse_unnamed_ = true; }
  // The file system cannot swap two names: an exchange fails with EINVAL (NFS, CIFS, FUSE).
  void refuse_exchange() { refuse_exchange_ = true; }
  // The file system has no hard links: link fails with EPERM (vfat, exfat).
  void refuse_hard_links() { refuse_hard_links_ = true; }
  // The numbers random_number gives next, in order; after them a fixed sequence of its own.
  void plan_random(std::vector<uint64_t> numbers) { random_ = std::move(numbers); }
  // Directory stamps: by default each change of a directory's entries moves its stamps on by a
  // second, and the clock reads long after every change. Stopped, the clock reads the same time
  // for every stamp and every look, as if all changes fell in one tick of the file system's clock.
  void stop_directory_clock() { clock_stopped_ = true; }
  // Listings say nothing of what their entries are, as on a file system that keeps no types.
  void list_without_kinds() { kinds_listed_ = false; }
  // What a new file gets: 0644 unless a test sets another umask's result.
  void set_new_file_permissions(uint32_t permissions) { new_file_permissions_ = permissions; }

  // Host.
  HostDir& root() override;
  int working_directory(std::string& out) override;
  uint32_t user() override { return user_; }
  uint32_t new_file_permissions() override { return new_file_permissions_; }
  uint64_t random_number() override;
  int now(int64_t& ns) override;
  unsigned long handle_limit() override { return handle_limit_; }
  bool overrides_owners() override { return user_ == 0 && root_overrides_owners_; }
  std::optional<std::vector<uint32_t>> account_groups(uint32_t user) override;
  // From the superuser only (else EPERM). set_user records the change "user U G", G the group
  // set_group took.
  int set_groups(const std::vector<uint32_t>& groups) override;
  int set_group(uint32_t group) override;
  int set_user(uint32_t user) override;
  bool can_become_root() override { return user_ == 0; }

 protected:
  // The canonical path an open file was opened at (for an unnamed one, its directory's), or
  // nothing when id is no open file.
  const std::string* file_path(int id) const;
  // Asked by each lock wait after it looked at the signals: an errno ends the wait with it.
  virtual int lock_wait_fault(int /*id*/) { return 0; }

  std::size_t read_calls_ = 0;

 private:
  friend class MemoryDir;
  friend class MemoryFile;
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  // Where a resolution ended: the node (null when the last component is missing), its directory
  // and name there.
  struct Found {
    NodePtr node;
    NodePtr parent;
    std::string name;
  };
  // How a resolution treats links.
  // none: ELOOP at any link; none_on_the_way: ELOOP at a link on the way, one at the end not
  // followed (a name made with O_EXCL through the one-call resolution: EEXIST there).
  enum class Links { on_the_way, all, none, none_on_the_way };

  // Resolves path from start (an absolute path from the root), links followed as links says;
  // searched: each directory on the way must let the running user search it (EACCES), as for
  // every call of the seam (the builders and observers are not bound).
  int resolve(const NodePtr& start, const std::string& path, Links links, Found& out,
              bool searched = false) const;
  NodePtr cwd_node() const;
  // From the working directory, for the builders and observers.
  int walk(const std::string& path, bool follow_last, Found& out) const;
  Found must_walk(const std::string& path, bool follow_last) const;
  NodePtr make(const std::string& path, int kind);
  NodePtr new_node(int kind, uint32_t permissions);
  std::string path_of(const Node& dir) const;
  std::string path_in(const Node& dir, const std::string& name) const;
  // The kernel's rule for renaming over or removing an entry in a sticky directory.
  bool sticky_allows(const Node& dir, const Node& entry);
  // The kernel's permission check: whether the running user may do want (4 read, 2 write,
  // 1 search, or'ed) to node, by its owner, group and other bits; the superuser passes all.
  bool permits(const Node& node, uint32_t want) const;
  void fill(const Node& node, HostStat& out) const;
  void put(const NodePtr& dir, const std::string& name, NodePtr node);
  void drop(const NodePtr& dir, const std::string& name);
  void record(Change change) { changes_.push_back(std::move(change)); }
  void dump_node(const Node& node, const std::string& path, std::string& out) const;

  NodePtr root_;
  std::unique_ptr<MemoryDir> root_dir_;
  std::string cwd_;
  uint64_t next_inode_ = 1;
  bool handle_left() const { return 3 + files_.size() + held_dirs_ < handle_limit_; }

  int next_id_ = 3;
  unsigned long handle_limit_ = 1024;
  std::size_t held_dirs_ = 0;         // directories held, the root (which takes no handle) aside
  std::map<int, MemoryFile*> files_;  // the open files, by id
  struct ForeignLock {
    NodePtr node;
    std::string path;   // where its holder made it
    bool removes_name;  // its holder removes that name when it lets go
  };
  std::vector<ForeignLock> foreign_file_locks_;
  std::map<uint32_t, std::vector<uint32_t>> accounts_;
  bool refuse_unnamed_ = false;
  bool refuse_exchange_ = false;
  bool refuse_hard_links_ = false;
  bool root_overrides_owners_ = true;
  std::vector<uint64_t> random_;
  uint64_t random_drawn_ = 0;
  uint32_t user_ = 0;
  uint32_t group_ = 0;
  std::vector<uint32_t> groups_;  // the supplementary groups set_groups gave
  std::vector<Change> changes_;
  std::size_t write_limit_ = 0;
  std::size_t read_limit_ = 0;
  std::optional<std::size_t> space_;
  uint32_t new_file_permissions_ = 0644;
  bool clock_stopped_ = false;
  bool kinds_listed_ = true;
  int64_t ticks_ = 0;  // directory changes so far, the stamps' clock
  std::function<void()> lock_wait_begins_;
};

}  // namespace bultex
