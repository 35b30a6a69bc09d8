/*
 * Turns program file names into open host files and keeps the rules for sharing, replacing and
 * locking them. A name is resolved to a directory listing plus an optional existing entry, checked
 * against the open-file table, and then opened, so two names for one file can meet as the same
 * device and inode. Reads go through a buffered reader kept with the open file. Output goes either
 * straight to the target or to a staged page, which has to be closed before it is published.
 * Publication uses the directories recorded when their locks were taken, so locking comes first
 * and the release last. Failures leave as a thrown condition.
 */
#include "run/files.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "run/dos/errno_map.h"
#include "run/dos/host_path.h"
#include "run/dos/page_set.h"
#include "run/failure.h"

namespace bultex {

namespace {

constexpr std::size_t kBlock = 64 * 1024;  // read buffers

// Throws before the caller has touched the disk, so a refused open or delete leaves the file as it
// was. The id may be empty for a file that does not exist yet; the listing and key are then what
// is left to compare.
void refuse_conflict(const OpenFileTable& table, const std::optional<FileId>& id,
                     const DirListing* listing, const std::string& key, Direction direction) {
  if (table.conflicts(id, listing, key, direction)) fail(kFileAlreadyOpen);
}

// A name that stands for a file, not a directory.
HostName file_name(HostNames& names, std::string_view name, Lookup how) {
  HostName host = names.resolve(name, how);
  if (host.names_directory) fail(kPathFileAccessError);
  return host;
}

}  // namespace

Files::Files(Disk& disk, const DriveMap& drives)
    : disk_(disk), run_lock_(disk), cache_(disk), names_(disk, drives, cache_), table_(disk) {}

// With missing_ok, only absence gives an empty result: no entry in the listing, or ENOENT from the
// open. A directory, a conflict or another host error still throws.
std::optional<TextFile> Files::open_existing(std::string_view name, bool missing_ok) {
  const HostName host = file_name(names_, name, Lookup::open);
  if (!host.entry) {
    if (missing_ok) return std::nullopt;
    fail(kFileNotFound);
  }
  auto file = std::make_unique<OpenFile>();
  file->listing = host.listing;
  file->key = upper_name(*host.entry);
  file->reader = std::make_unique<LineReader>(kBlock);
  const int err = disk_.open(host.path(), HostOpen::read, file->handle);
  if (err == ENOENT && missing_ok) return std::nullopt;  // vanished, or a dangling link
  if (err) fail_errno(err);
  // What was opened is judged on the handle: whatever was swapped in after the search, only a
  // regular file is read, and only when it is not open for writing.
  HostStat st;
  // refused holds an errno for one line, then a condition number or 0. A failed stat is mapped to
  // its condition; a good stat of a directory gives 75, path/file access error; a regular file
  // leaves 0 and goes on to the conflict check.
  int refused = disk_.stat_handle(file->handle, st);
  refused = refused ? condition_for_errno(refused)
                    : (st.kind != HostKind::regular ? kPathFileAccessError : 0);
  if (refused == 0) {
    file->id = FileId{st.device, st.inode};
    file->size_at_open = st.size;
    if (table_.conflicts(file->id, file->listing, file->key, Direction::read)) {
      refused = kFileAlreadyOpen;
    }
  }
  // The file is not in the table yet, so the handle has to be closed here, before the throw.
  if (refused) {
    disk_.close(file->handle);
    fail(refused);
  }
  file->open = true;
  return table_.add(std::move(file));
}

TextFile Files::open_read(std::string_view name) {
  return *open_existing(name, false);
}

std::optional<TextFile> Files::try_open_read(std::string_view name) {
  return open_existing(name, true);
}

// An empty result means there is no identity to compare; the caller's conflict check then rests on
// listing and key.
std::optional<FileId> Files::judge_replace(const std::string& path, StagedPage::Replacing how) {
  const std::optional<HostStat> st = StagedPage::judge(disk_, path, how);
  if (!st) return std::nullopt;
  return FileId{st->device, st->inode};
}

TextFile Files::open_write(std::string_view name) {
  const HostName host = file_name(names_, name, Lookup::create);
  auto file = std::make_unique<OpenFile>();
  file->direction = Direction::write;
  file->listing = host.listing;
  // An existing entry may be spelled in another case on the host, so its upper-case form is the
  // key; a new file uses the resolved form.
  file->key = host.entry ? upper_name(*host.entry) : host.form;
  const std::string path = host.path();
  if (host.entry) file->id = judge_replace(path, StagedPage::Replacing::in_place);
  // This must come before the open, which truncates: a file still being read would otherwise be
  // emptied before the conflict was noticed.
  refuse_conflict(table_, file->id, file->listing, file->key, Direction::write);
  const int err = disk_.open(path, HostOpen::write_truncate, file->handle);
  if (err) fail_errno(err, ErrnoSubject::directory);
  file->open = true;
  // A new file has no device and inode until the open has created it. It is added to the cached
  // listing so that later lookups find it, and its id is filled in for later conflict checks. A
  // failed stat is tolerated and leaves the id empty.
  if (!host.entry) {
    host.listing->add(host.form);
    HostStat st;
    if (disk_.stat(path, st) == 0) {
      file->id = FileId{st.device, st.inode};
    }
  }
  return table_.add(std::move(file));
}

// Writes to a separate page beside the final file, so the old contents stay until publish. For a
// link, the path, name and listing all move to the file behind it, because a rename over the link
// itself would replace the link.
TextFile Files::open_staged(std::string_view name) {
  const HostName host = file_name(names_, name, Lookup::create);
  auto file = std::make_unique<OpenFile>();
  file->direction = Direction::write;
  file->listing = host.listing;
  std::string final_path = host.path();
  std::string final_name = host.entry ? *host.entry : host.form;
  if (host.entry) {
    HostStat entry;
    const int err = disk_.look(final_path, entry);
    if (err && err != ENOENT) fail_errno(err);
    if (err == 0 && entry.kind == HostKind::link) {
      // The page is published over the file the link points to; the link stays.
      std::string target;
      const int real = disk_.real_path(final_path, target);
      if (real == ENOENT) fail(kPathFileAccessError);  // a dangling link
      if (real) fail_errno(real, ErrnoSubject::directory);
      file->id = judge_replace(target, StagedPage::Replacing::by_rename);
      final_path = target;
      // For a target of /srv/out/Page.txt the name becomes Page.txt and the parent /srv/out.
      final_name = target.substr(target.rfind('/') + 1);
      if (const int e = cache_.get(parent_host_path(target), file->listing)) {
        fail_errno(e, ErrnoSubject::directory);
      }
    } else if (err == 0) {
      file->id = judge_replace(final_path, StagedPage::Replacing::by_rename);
    }
  }
  // Computed only after a link has been followed, so that key and listing describe the same
  // directory.
  file->key = upper_name(final_name);
  refuse_conflict(table_, file->id, file->listing, file->key, Direction::write);
  file->page = StagedPage::create(disk_, *file->listing, parent_host_path(final_path),
                                  std::move(final_name));
  file->handle = file->page->handle();
  file->open = true;
  return table_.add(std::move(file));
}

std::string Files::read_line(TextFile& file) {
  OpenFile& f = table_.get(file, Direction::read);
  // The source is made anew for each call, while the reader stays in the open file; what it has
  // buffered therefore carries over between the reading calls.
  HandleSource source(disk_, f);
  return f.reader->read_line(source);
}

bool Files::at_end(TextFile& file) {
  OpenFile& f = table_.get(file, Direction::read);
  HandleSource source(disk_, f);
  return f.reader->at_end(source);
}

std::string_view Files::read_plain_lines(TextFile& file) {
  OpenFile& f = table_.get(file, Direction::read);
  HandleSource source(disk_, f);
  return f.reader->read_plain_lines(source);
}

bool Files::read_block(TextFile& file, std::string& out) {
  OpenFile& f = table_.get(file, Direction::read);
  HandleSource source(disk_, f);
  return f.reader->read_block(source, out);
}

std::string_view Files::read_raw(TextFile& file) {
  OpenFile& f = table_.get(file, Direction::read);
  HandleSource source(disk_, f);
  return f.reader->read_raw(source);
}

void Files::write_line(TextFile& file, std::string_view text) {
  table_.put(file, text, "\r\n");
}

void Files::write_bytes(TextFile& file, std::string_view bytes) {
  table_.put(file, bytes);
}

void Files::close(TextFile& file) {
  table_.close(file);
}

// Members without a table entry are skipped. One that was not staged, or is still open, fails the
// whole set before any page is published. Entries are released only after the set has been
// published, so a throw leaves them in the table.
void Files::publish(std::span<TextFile> set) {
  std::vector<StagedPage*> pages;
  for (TextFile& file : set) {
    OpenFile* f = table_.find(file);
    if (f == nullptr) continue;
    if (!f->page || f->open) fail(kBadFileNameOrNumber);
    pages.push_back(f->page.get());
  }
  PageSet(disk_, pages, publication_dirs_).publish();
  for (TextFile& file : set) table_.release(file);
}

std::string Files::find_first(std::string_view pattern) {
  // An empty pattern searches for everything. The search is stored in the object, so find_next
  // continues the latest find_first.
  search_.take(disk_,
               names_.resolve(pattern.empty() ? std::string_view("*.*") : pattern, Lookup::search));
  return search_.next();
}

std::string Files::find_next() {
  return search_.next();
}

void Files::remove_file(std::string_view name) {
  const HostName host = file_name(names_, name, Lookup::open);
  if (!host.entry) fail(kFileNotFound);
  const std::string path = host.path();
  HostStat st;
  int err = disk_.stat(path, st);
  if (err) fail_errno(err);
  if (st.kind != HostKind::regular) fail(kPathFileAccessError);
  // Deleting counts as writing, so a file that is open in conflict with that is refused before the
  // unlink.
  refuse_conflict(table_, FileId{st.device, st.inode}, host.listing, upper_name(*host.entry),
                  Direction::write);
  if (!st.owner_write) fail(kPathFileAccessError);
  err = disk_.unlink(path);
  if (err) fail_errno(err);
  // The cached listing is changed only after the unlink succeeded, so it keeps matching the disk.
  host.listing->remove(*host.entry);
}

// Files are closed while the locks are still held; the run lock goes last.
void Files::close_all() {
  table_.close_all();
  end_publication();
  run_lock_.release();
}

// Acts only when running as root, and takes on the user and group that own the working directory.
// A directory owned by root leaves the user unchanged.
void Files::act_as_board_owner() {
  if (disk_.user() != 0) return;
  std::string cwd;
  HostStat st;
  int err = disk_.working_directory(cwd);
  if (err == 0) err = disk_.stat(cwd, st);
  if (err) fail_errno(err, ErrnoSubject::directory);
  if (st.owner == 0) return;
  if (const int refused = disk_.become_user(st.owner, st.group)) fail_errno(refused);
}

bool Files::lock_working_directory(bool wait) {
  return run_lock_.acquire(names_.working_directory(), std::string(kRunLockName), wait);
}

// Locks each distinct directory the pages end up in. False means a lock was not obtained; locks
// already taken then stay held until end_publication, and no directory is recorded.
bool Files::lock_publication(std::span<const std::string> pages, bool wait) {
  struct Place {
    uint64_t device, inode;
    std::string dir;
  };
  std::vector<Place> places;
  for (const std::string& page : pages) {
    const HostName host = file_name(names_, page, Lookup::create);
    std::string dir = host.dir;
    HostStat entry;
    std::string target;
    if (host.entry && disk_.look(host.path(), entry) == 0 && entry.kind == HostKind::link) {
      // Where the page behind the link is placed, also where it is missing.
      const int real = disk_.real_path(host.path(), target);
      if ((real == 0 || real == ENOENT) && !target.empty()) dir = parent_host_path(target);
    }
    HostStat st;
    if (const int err = disk_.stat(dir, st)) fail_errno(err, ErrnoSubject::directory);
    // Directories are compared by device and inode, not by spelling: three pages in two
    // directories give two places and two locks.
    const auto same = [&](const Place& p) { return p.device == st.device && p.inode == st.inode; };
    if (std::none_of(places.begin(), places.end(), same))
      places.push_back({st.device, st.inode, dir});
  }
  // One fixed order for all runs: two runs that wait for the same directories cannot each hold the
  // lock the other needs.
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  });
  while (publication_locks_.size() < places.size())
    publication_locks_.push_back(std::make_unique<LockFile>(disk_));
  publication_dirs_.clear();
  publication_paths_.clear();
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!publication_locks_[i]->acquire(places[i].dir, std::string(kPublicationLockName), wait))
      return false;
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    // Only directories whose lock is really held are recorded for publishing and for putting pages
    // back.
    if (!publication_locks_[i]->held()) continue;
    publication_dirs_.push_back({places[i].device, places[i].inode});
    publication_paths_.push_back(places[i].dir);
  }
  return true;
}

bool Files::page_link_dangles(std::span<const std::string> pages) {
  for (const std::string& page : pages) {
    try {
      const HostName host = file_name(names_, page, Lookup::create);
      HostStat entry;
      std::string target;
      if (host.entry && disk_.look(host.path(), entry) == 0 && entry.kind == HostKind::link &&
          disk_.real_path(host.path(), target) == ENOENT) {
        return true;
      }
    } catch (const Condition&) {
      // A Drive/Path that cannot be reached fails where the page is opened, as ever.
    }
  }
  return false;
}

// Works on the directories recorded by lock_publication, so it does nothing before that has
// succeeded or after end_publication.
void Files::put_back_pages() {
  for (const std::string& dir : publication_paths_) {
    DirListing* listing = nullptr;
    if (const int err = cache_.get(dir, listing)) fail_errno(err, ErrnoSubject::directory);
    tidy_leftovers(disk_, *listing, dir, true);
  }
}

void Files::end_publication() {
  publication_dirs_.clear();
  publication_paths_.clear();
  // Releases in the reverse of the order taken. The lock objects are kept for the next
  // lock_publication.
  for (std::size_t i = publication_locks_.size(); i-- > 0;) publication_locks_[i]->release();
}

}  // namespace bultex
