// The host seam: what the file services need of the host, and nothing of their rules. A process
// (Host), the directories it holds (HostDir: an O_PATH descriptor on the real side, a node in the
// memory disk) with one method per *at call, and open files (HostFile) that close themselves.
// Everything is errno-shaped: 0 or an errno, read and write a byte count or minus an errno. No
// call gives EINTR: one that a signal interrupts is made again, but for wait_lock, whose wait a
// signal ends. No call judges a link or an entry: the links a name passes are followed by the
// kernel only where a call says so (the beneath offers, look of a path in the no-handle
// fallbacks), and the rules on who may plant what where live above (run/dos/link_rules.h,
// run/dos/host_disk.h). The real side is run/dos/posix_host.h, the in-memory one
// testing/memory_host.h.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bultex {

enum class HostKind { regular, directory, link, other };  // link: only where none is followed

// What a listing says an entry is, without a look at it: the file system's own word where it
// keeps one in the directory, unknown where it does not.
enum class EntryKind : unsigned char { unknown, regular, directory, link, other };

struct HostStat {
  HostKind kind = HostKind::other;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool owner_write = true;      // the owner-write permission bit
  uint32_t permissions = 0644;  // all permission bits (the sticky bit among them)
  uint32_t owner = 0;           // user id
  uint32_t group = 0;           // group id
  uint64_t size = 0;            // bytes, of a regular file
  int64_t modified_ns = 0;      // the last change of its contents (nanoseconds since the epoch)
  int64_t changed_ns = 0;       // the last change of the entry itself
};

// The extended attribute that holds a file's DOS attributes.
constexpr const char* kDosAttribute = "user.DOSATTRIB";

// One extended attribute of a file: its full name ("user.DOSATTRIB") and its bytes.
struct HostAttribute {
  std::string name;
  std::string value;
};

// How a file is opened. Every opening refuses a link at the name (ELOOP), never waits on a FIFO
// nor reads it blocking, is not inherited by a child and never makes a terminal the controlling
// one.
enum class FileOpen {
  read,         // an existing file, read only
  write,        // an existing file, write only, not cut (truncate() cuts it once it is judged)
  create,       // a new file only (EEXIST where the name is taken), write only, with mode
  create_read,  // as create, read only: a lock file
  unnamed,      // a file without a name in the directory named, write only, mode 0600 (EISDIR or
                // EOPNOTSUPP where the file system cannot make one)
};

// How a directory is held: to walk from and act at (the real side's O_PATH), or open for its
// listing and its sync as well.
enum class DirOpen { path, read };

// What a rename may do to an entry at the new name.
enum class Rename {
  replace,     // replaces it
  no_replace,  // refuses it (EEXIST); EINVAL where the file system cannot refuse to replace
  exchange,    // swaps the two (EINVAL or ENOSYS where the file system cannot)
};

class HostFile {
 public:
  virtual ~HostFile() = default;  // closes it, if close() was not called

  // A number for the file that no other open file of the process has meanwhile (the real
  // side's descriptor).
  virtual int id() const = 0;
  // A file that has nothing to give yet (a FIFO whose writer is slow) gives -EAGAIN after
  // waiting a short while (about 0.1 s) for bytes.
  virtual long read(char* buffer, std::size_t size) = 0;
  virtual long write(const char* buffer, std::size_t size) = 0;
  virtual int sync() = 0;
  virtual int stat(HostStat& out) = 0;
  virtual int truncate() = 0;  // to length 0
  virtual int set_permissions(uint32_t permissions) = 0;
  virtual int set_owner(uint32_t owner, uint32_t group) = 0;
  // Every extended attribute this process may read (ENOTSUP where there are none).
  virtual int attributes(std::vector<HostAttribute>& out) = 0;
  // One extended attribute (ENODATA where it has none).
  virtual int attribute(const std::string& name, std::string& out) = 0;
  virtual int set_attribute(const std::string& name, const std::string& value) = 0;
  // An exclusive advisory lock, held until the file is closed: 0, or EWOULDBLOCK when another
  // open of the file holds one.
  virtual int try_lock() = 0;
  // As try_lock, but waits for the other holder to let go. Called with the signals that end a
  // wait held back, it opens them (the mask open) only while it sleeps, so that one that came
  // before the call or comes during it ends the wait at once with EINTR.
  virtual int wait_lock(const sigset_t& open) = 0;
  // Advice: starts writing the bytes from offset (length of them) to the disk, without waiting.
  virtual int start_writeback(uint64_t offset, uint64_t length) = 0;
  // Closes it now: 0 or the errno of the close (the file is closed all the same).
  virtual int close() = 0;
};

class HostDir {
 public:
  virtual ~HostDir() = default;  // lets go of it

  virtual int stat(HostStat& out) = 0;  // the directory itself
  // The entry name (of root(), a path: the fallbacks that may take no handle) without following
  // a last link.
  virtual int look(const std::string& name, HostStat& out) = 0;
  // The target of the link name and the link's own stat, both of the one entry: EAGAIN when
  // name is no link (swapped meanwhile), ENOENT when it is gone, ENAMETOOLONG when its target
  // is longer than a path may be.
  virtual int read_link(const std::string& name, std::string& target, HostStat& link) = 0;
  // The directory name ("." this one, ".." its parent), a link at name not followed (ENOTDIR).
  virtual int open_dir(const std::string& name, DirOpen how, std::unique_ptr<HostDir>& out) = 0;
  // The file name here; mode for a new one (less the umask).
  virtual int open(const std::string& name, FileOpen how, uint32_t mode,
                   std::unique_ptr<HostFile>& out) = 0;
  // The kernel's one-call resolution, offered: rest (a path below or above here, or absolute)
  // opened as open_dir and open do, in one call that refuses every link on the way and at the
  // end (ELOOP). ENOSYS where the host has no such call (the memory disk answers ELOOP wherever
  // a link is on the way).
  virtual int dir_beneath(const std::string& rest, DirOpen how, std::unique_ptr<HostDir>& out) = 0;
  virtual int file_beneath(const std::string& rest, FileOpen how, uint32_t mode,
                           std::unique_ptr<HostFile>& out) = 0;
  // Entry names in the directory's own order, without "." and "..", packed back to back, each
  // followed by a NUL; kinds: what each entry is, in the same order. Of a directory held with
  // DirOpen::read (the memory disk refuses one held to walk from: EBADF).
  virtual int list(std::string& names, std::vector<EntryKind>& kinds) = 0;
  virtual int rename(const std::string& name, HostDir& to, const std::string& to_name,
                     Rename how) = 0;
  // A second name, to_name in to, for the file name names (a last link not followed; EEXIST
  // where to_name is taken; EPERM, EOPNOTSUPP or EMLINK where the file system refuses).
  virtual int link(const std::string& name, HostDir& to, const std::string& to_name) = 0;
  // Gives the unnamed file its name here (EEXIST when the name is taken).
  virtual int link_file(HostFile& file, const std::string& name) = 0;
  virtual int unlink(const std::string& name) = 0;
  // Makes the entries durable (a directory held with DirOpen::read).
  virtual int sync() = 0;
  // The extended attribute attribute of the entry name itself, a link there not followed (a link
  // has none: ENODATA).
  virtual int entry_attribute(const std::string& name, const std::string& attribute,
                              std::string& out) = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // The root directory, held without a handle (the real side's AT_FDCWD): the names given to it
  // are absolute paths, but in the fallbacks that may take no handle at all, whose relative
  // names start from the process's working directory as the kernel's own do.
  virtual HostDir& root() = 0;
  virtual int working_directory(std::string& out) = 0;
  virtual uint32_t user() = 0;  // the user the process acts as
  // The permission bits an ordinary new file gets: 0666 less the umask.
  virtual uint32_t new_file_permissions() = 0;
  // A number nobody else can foresee.
  virtual uint64_t random_number() = 0;
  virtual int now(int64_t& ns) = 0;  // the clock's time, nanoseconds since the epoch
  // How many handles the process may have open at once.
  virtual unsigned long handle_limit() = 0;
  // Whether the process may override the owner of a file it does not own (CAP_FOWNER).
  virtual bool overrides_owners() = 0;
  // The groups of user's account, its own group first; nothing where it has no account.
  virtual std::optional<std::vector<uint32_t>> account_groups(uint32_t user) = 0;
  // The steps of giving up the superuser's rights, in this order.
  virtual int set_groups(const std::vector<uint32_t>& groups) = 0;
  virtual int set_group(uint32_t group) = 0;  // real, effective and saved
  virtual int set_user(uint32_t user) = 0;    // real, effective and saved
  // Whether the superuser's rights can be had back (they were not given up).
  virtual bool can_become_root() = 0;
};

}  // namespace bultex
