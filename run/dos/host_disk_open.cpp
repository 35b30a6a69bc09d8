// The disk on a host: opening files (read, written in place, made, unnamed) and lock files, a
// link on the way or at the name judged before anything is opened through it.
#include <cerrno>
#include <memory>

#include "run/dos/host_disk.h"
#include "run/dos/path_resolver.h"

namespace bultex {

namespace {

// A name may turn into a link between the walk and the call that uses it; the call (which
// refuses a link at the name) then fails with ELOOP and the name is looked at again, this many
// times at most.
constexpr int kTries = PathResolver::kMaxLinks;

// Finishes opening an existing file for writing in place: judged on the file opened first, then
// cut to length; let go of on failure. dir_st null: the directory was not looked at, so only a
// file of the running user's passes, and anybody else's is EAGAIN (judge it with the directory).
int write_in_place(std::unique_ptr<HostFile>& file, const HostStat* dir_st, uint32_t user) {
  HostStat st;
  int err = file->stat(st);
  if (err == 0 && !(dir_st ? entry_trusted(*dir_st, st, user) : st.owner == user)) {
    err = dir_st ? EACCES : EAGAIN;
  }
  // Only regular files are written in place: a FIFO or a device swapped in after the checks
  // could hold the run for good.
  if (err == 0 && st.kind != HostKind::regular) err = EACCES;
  if (err == 0) err = file->truncate();
  if (err) file.reset();
  return err;
}

}  // namespace

int HostDisk::open(const std::string& path, HostOpen how, int& handle) {
  std::unique_ptr<HostFile> file;
  // In one call where no link is on the way. A file written in place there must be the running
  // user's; anybody else's is judged against the directory that holds it, below.
  int err = 0;
  switch (how) {
    case HostOpen::read:
    case HostOpen::read_entry:  // a link on the way or at the name: judged below
      err = paths_->open(path, FileOpen::read, 0, file);
      break;
    case HostOpen::create_exclusive:
      err = paths_->open(path, FileOpen::create, 0600, file);
      break;
    case HostOpen::write_truncate:
      err = paths_->open(path, FileOpen::write, 0, file);
      if (err == 0) {
        err = write_in_place(file, nullptr, paths_->user());
      } else if (err == ENOENT) {
        err = paths_->open(path, FileOpen::create, 0666, file);
        if (err == EEXIST) err = ELOOP;  // made meanwhile: look again, below
      }
      break;
  }
  if (err == 0) return keep(std::move(file), handle);
  if (err != ELOOP && err != EAGAIN) return err;
  // A link on the way or at the name, judged.
  return paths_->at(path, Reach::parent, [&](WalkPlace& p) {
    for (int tries = 0; tries < kTries; ++tries) {
      HostDir& dir = p.dir->dir();
      if (how == HostOpen::create_exclusive) {
        const int e = dir.open(p.name, FileOpen::create, 0600, file);
        return e ? e : keep(std::move(file), handle);
      }
      const bool reading = how == HostOpen::read || how == HostOpen::read_entry;
      int e = dir.open(p.name, reading ? FileOpen::read : FileOpen::write, 0, file);
      if (e == ELOOP && how == HostOpen::read_entry) return ELOOP;
      if (e == ELOOP) {
        if (const int f = paths_->follow(p)) return f;
        if (!p.exists && how == HostOpen::read) return ENOENT;
        continue;
      }
      if (e == ENOENT && how == HostOpen::write_truncate) {
        // A new file: made here and now, so that nobody else's can be opened in its place.
        e = dir.open(p.name, FileOpen::create, 0666, file);
        if (e == EEXIST) continue;
      } else if (e == 0 && how == HostOpen::write_truncate) {
        HostStat dir_st;
        if (const int d = dir.stat(dir_st)) return d;
        e = write_in_place(file, &dir_st, paths_->user());
      }
      return e ? e : keep(std::move(file), handle);
    }
    return ELOOP;
  });
}

int HostDisk::open_unnamed(const std::string& dir, int& handle) {
  std::unique_ptr<HostFile> file;
  if (const int err = paths_->open_unnamed(dir, file)) return err;
  return keep(std::move(file), handle);
}

int HostDisk::link_unnamed(int handle, const std::string& path) {
  HostFile* unnamed = file(handle);
  if (unnamed == nullptr) return EBADF;
  return paths_->at(path, Reach::parent,
                    [&](const WalkPlace& p) { return p.dir->dir().link_file(*unnamed, p.name); });
}

int HostDisk::open_lock_file(const std::string& path, int& handle, bool& made) {
  made = false;
  for (int tries = 0; tries < kTries; ++tries) {
    std::unique_ptr<HostFile> file;
    // In one call where no link is on the way or at the name. The file is opened without
    // waiting on a FIFO: one planted under the name is not taken for a lock file (its stat says
    // what it is).
    int err = paths_->open(path, FileOpen::read, 0, file);
    if (err == ENOENT) {
      err = paths_->open(path, FileOpen::create_read, 0600, file);
      if (err == EEXIST) continue;  // another run made it meanwhile: open that one
      made = err == 0;
    }
    if (err != ELOOP) return err ? err : keep(std::move(file), handle);
    // A link on the way, judged; a link at the name itself is no lock file (ELOOP).
    err = paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
      int e = p.dir->dir().open(p.name, FileOpen::read, 0, file);
      if (e == ENOENT) {
        e = p.dir->dir().open(p.name, FileOpen::create_read, 0600, file);
        made = e == 0;
      }
      return e;
    });
    if (err == EEXIST) continue;
    return err ? err : keep(std::move(file), handle);
  }
  return EEXIST;
}

namespace {

// Whether st is the file held open: 0, ESTALE when not.
int same_file(HostFile& held_file, const HostStat& st) {
  HostStat held;
  if (const int err = held_file.stat(held)) return err;
  return st.kind == HostKind::regular && st.device == held.device && st.inode == held.inode
             ? 0
             : ESTALE;
}

int gone(int err) {
  return err == ENOENT ? ESTALE : err;
}

}  // namespace

// Where no handle is left for the resolver, the name is taken as it stands, from the process's
// working directory where it is relative, as the kernel resolves it without a handle. That
// only ever compares the entry with a file the run holds open, so a link on the way can make it
// find nothing, never another file.
int HostDisk::names_lock_file(int handle, const std::string& path) {
  HostFile* held = file(handle);
  if (held == nullptr) return EBADF;
  HostStat st;
  const int err = paths_->at(path, Reach::parent,
                             [&](const WalkPlace& p) { return p.dir->dir().look(p.name, st); });
  if (err == EMFILE || err == ENFILE) {
    if (const int e = host_.root().look(path, st)) return gone(e);
  } else if (err) {
    return gone(err);
  }
  return same_file(*held, st);
}

int HostDisk::remove_lock_file(int handle, const std::string& path) {
  HostFile* held = file(handle);
  if (held == nullptr) return EBADF;
  const int err = paths_->at(path, Reach::parent, [&](const WalkPlace& p) {
    HostStat st;
    if (const int e = p.dir->dir().look(p.name, st)) return gone(e);
    if (const int e = same_file(*held, st)) return e;
    return p.dir->dir().unlink(p.name);
  });
  if (err != EMFILE && err != ENFILE) return err;
  if (const int e = names_lock_file(handle, path)) return e;
  return host_.root().unlink(path);
}

}  // namespace bultex
