// The disk as the DOS-style file services see it: host paths, errno-shaped, handles as numbers.
// One implementation stands on the host seam (run/dos/host_disk.h, over run/dos/host.h), where
// paths are resolved and our rules on links and entries applied; the memory disk adds its faults
// above it, and the nightly check stands it on a host that keeps its writes in memory.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/dos/host.h"

namespace bultex {

enum class HostOpen {
  read,              // existing file, read only; never blocks on a FIFO
  read_entry,        // as read, but the entry itself: a link there is ELOOP, never followed
  write_truncate,    // existing or new file, cut to length 0
  create_exclusive,  // new file only (O_EXCL), mode 0600, for temporaries
};

// When a directory last changed by its own stamps, and the host clock's time at that look.
struct DirTimes {
  int64_t modified_ns = 0;  // its entries (nanoseconds since the epoch)
  int64_t changed_ns = 0;   // the directory itself
  int64_t now_ns = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // All results are 0 or an errno value; read and write return a byte count or minus an errno.
  // Never EINTR: a call that a signal interrupts is made again, but for wait_lock, whose wait a
  // signal ends.
  // Symbolic links are followed except where another user may have planted them: in a sticky
  // directory that group or others may write, a link is followed only when it belongs to the
  // running user or to the directory's owner, and a file of anybody else's is not written,
  // replaced or removed there. Both are refused with EACCES. Each call says why it is here.

  // Follows symbolic links: the drives' roots, a page before it is replaced, a file removed. A
  // directory it reaches through a link the real seam keeps from then on, as one listed.
  virtual int stat(const std::string& path, HostStat& out) = 0;
  // What an open handle reads, whatever its name said meanwhile: only a regular file is read.
  virtual int stat_handle(int handle, HostStat& out) = 0;
  // The entry itself, a last link not followed (kind link for a link): for what a name is
  // before anything is opened through it.
  virtual int look(const std::string& path, HostStat& out) = 0;
  // Where a page behind a link is published. ENOENT where the last entry is missing, out then
  // naming where it would be (a link that leads to nothing: where the page was).
  virtual int real_path(const std::string& path, std::string& out) = 0;
  // Entry names in the directory's own order, without "." and "..", packed back to back, each
  // followed by a NUL (a name never holds one): a directory of 65,000 names costs one buffer.
  // kinds: what each entry is, in the same order.
  virtual int list(const std::string& dir, std::string& names, std::vector<EntryKind>& kinds) = 0;
  // The user.DOSATTRIB extended attribute, links followed: a search passes over hidden and
  // system files. ENODATA (or ENOTSUP) where there is none.
  virtual int dos_attributes(const std::string& path, std::string& out) = 0;
  // Every file the services read or write.
  virtual int open(const std::string& path, HostOpen how, int& handle) = 0;
  // A file without a name in dir, written through handle until link_unnamed names it (mode
  // 0600). EISDIR or EOPNOTSUPP where the file system cannot make one: use a named temporary.
  virtual int open_unnamed(const std::string& dir, int& handle) = 0;
  // Gives the file of open_unnamed the name path; EEXIST when the name is taken.
  virtual int link_unnamed(int handle, const std::string& path) = 0;
  // A handle that has nothing to give yet (a FIFO whose writer is slow) gives -EAGAIN after
  // waiting a short while (about 0.1 s) for bytes, so that the caller may take a break between
  // two reads and never blocks for good.
  virtual long read(int handle, char* buffer, std::size_t size) = 0;
  virtual long write(int handle, const char* buffer, std::size_t size) = 0;  // pages, work files
  // A page is on the disk before it is put in place.
  virtual int sync(int handle) = 0;
  // A replacement page keeps the permissions and owner of the page it replaces.
  virtual int set_permissions(int handle, uint32_t permissions) = 0;
  virtual int set_owner(int handle, uint32_t owner, uint32_t group) = 0;
  virtual int close(int handle) = 0;  // a handle of open() or open_unnamed()
  // A temporary put in place over a name that is missing, or back where it was.
  virtual int rename(const std::string& from, const std::string& to) = 0;
  // Swaps two existing names in one step (EINVAL or ENOSYS where the file system cannot).
  virtual int exchange(const std::string& a, const std::string& b) = 0;
  // A second name, to, for the file from names (a last link not followed, to never replaced:
  // EEXIST): a backup that keeps a page while another takes its name. EPERM, EOPNOTSUPP or
  // EMLINK where the file system or the host's rules refuse hard links.
  virtual int link(const std::string& from, const std::string& to) = 0;
  // The work files at the end of a run, temporaries left over.
  virtual int unlink(const std::string& path) = 0;
  // Makes the directory's entries (a name just given or changed) durable.
  virtual int sync_directory(const std::string& dir) = 0;
  // Where relative names start, and which drive holds it.
  virtual int working_directory(std::string& out) = 0;
  // Opens the file at path to hold a lock on it (read only), without following a link there
  // (ELOOP) and without waiting on a FIFO: the file that is there, or where there is none a new
  // one made with O_EXCL, mode 0600 less the umask, and made set.
  virtual int open_lock_file(const std::string& path, int& handle, bool& made) = 0;
  // An exclusive advisory lock on an open file, held until it is closed: 0, or EWOULDBLOCK
  // when another open of the file holds one (a temporary that a live run still writes).
  virtual int try_lock(int handle) = 0;
  // Every extended attribute of an open file that this run may read, for a replacement to keep
  // (ENOTSUP where there are none).
  virtual int attributes(int handle, std::vector<HostAttribute>& out) = 0;
  // Sets one extended attribute of an open file (ENOTSUP where there are none).
  virtual int set_attribute(int handle, const std::string& name, const std::string& value) = 0;
  // As try_lock, but waits for the other holder to let go. Called with the signals that end a
  // wait held back, it opens them (the mask open) only while it sleeps, so that one that came
  // before the call or comes during it ends the wait at once with EINTR.
  virtual int wait_lock(int handle, const sigset_t& open) = 0;
  // Whether the name path (a last link not followed) still names the lock file open on handle:
  // 0, or ESTALE when it names another file or nothing. Needs no free handle, so that a run
  // under a limit of one free handle still locks.
  virtual int names_lock_file(int handle, const std::string& path) = 0;
  // Removes the name path of the lock file open on handle, while its lock is held: ESTALE, and
  // nothing removed, when the name no longer names that file. Needs no free handle.
  virtual int remove_lock_file(int handle, const std::string& path) = 0;
  // Gives up the superuser's rights for good, to act as user: the groups run_groups gives (those
  // of user's account, or group, the directory's, where user has no account); then user. Fails
  // (EPERM) when no group is left or the superuser's rights could be had back after.
  virtual int become_user(uint32_t user, uint32_t group) = 0;
  // Whether the entry at path (not following a last link) may be replaced or removed by this
  // run: 0, ENOENT when it is missing, EACCES when it is another user's in a sticky directory
  // that others may write, EPERM when the directory is sticky and neither the entry nor the
  // directory is the running user's (the host's own rule for renaming over or removing an
  // entry there, which root passes through its capability to override file owners).
  virtual int may_replace(const std::string& path) = 0;
  // The user this run acts as: the owner of the files it makes.
  virtual uint32_t user() = 0;
  // A number nobody else can foresee, for names that others must not guess.
  virtual uint64_t random_number() = 0;
  // The permission bits an ordinary new file gets here: 0666 less the process's umask.
  virtual uint32_t new_file_permissions() = 0;
  // The stamps of a directory (links followed) and the time now. A directory listed or stamped is
  // one the run works in: the real seam resolves it once and keeps it from then on.
  virtual int directory_times(const std::string& dir, DirTimes& out) = 0;
  // Starts writing the bytes from offset (length of them) of a file written through handle to
  // the disk, without waiting, so that a sync after finds little left: advice, which a seam may
  // ignore; the sync decides whether the bytes are on the disk.
  virtual int start_writeback(int handle, uint64_t offset, uint64_t length) = 0;
  // The user.DOSATTRIB extended attribute of the entry path names, without following a link
  // there (a link has none: ENODATA): for an entry a listing said is a regular file, which
  // needs no look of its own.
  virtual int entry_attributes(const std::string& path, std::string& out) = 0;
};

}  // namespace bultex
