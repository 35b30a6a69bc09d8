#include "run/dos/staged_page.h"

#include <cerrno>
#include <vector>

#include "run/dos/errno_map.h"
#include "run/dos/host_lacks.h"
#include "run/dos/host_path.h"
#include "run/dos/page_form.h"
#include "run/dos/staged_names.h"
#include "run/failure.h"

namespace bultex {

namespace {

// Random names taken before a free one turns up: a name is taken by chance once in 2^64 tries,
// and nobody can plant files at names that nobody can foresee.
constexpr int kAttempts = 100;

// Tries make(path) at fresh names naming(random) in dir, the next while one is taken (EEXIST);
// name and path are set once it succeeds. Its last result.
template <class Naming, class Make>
int at_fresh_name(Disk& disk, const std::string& dir, Naming naming, std::string& name,
                  std::string& path, Make make) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string tried_name = naming(disk.random_number());
    std::string tried_path = join_host_path(dir, tried_name);
    const int err = make(tried_path);
    if (err == EEXIST) continue;
    if (err == 0) {
      name = std::move(tried_name);
      path = std::move(tried_path);
    }
    return err;
  }
  return EEXIST;
}

// The page or temporary is this run's: locked for as long as its handle is open. Where the file
// system has no locks, a later run cannot tell it from a leftover and leaves it alone.
void hold(Disk& disk, int handle) {
  disk.try_lock(handle);
}

}  // namespace

std::optional<HostStat> StagedPage::judge(Disk& disk, const std::string& path, Replacing how) {
  HostStat st;
  const int err = disk.stat(path, st);
  if (err == ENOENT) {
    HostStat entry;
    if (disk.look(path, entry) == 0 && entry.kind == HostKind::link) {
      fail(kPathFileAccessError);  // a dangling link
    }
    return std::nullopt;
  }
  if (err) fail_errno(err);
  if (st.kind != HostKind::regular || !st.owner_write) fail(kPathFileAccessError);
  int judged = disk.may_replace(path);
  if (judged == EPERM && how == Replacing::in_place) judged = 0;  // binds a rename alone
  if (judged) fail_errno(judged == ENOENT ? EACCES : judged);     // ENOENT: planted meanwhile
  return st;
}

std::unique_ptr<StagedPage> StagedPage::create(Disk& disk, DirListing& listing,
                                               const std::string& dir, std::string final_name) {
  // The bookkeeping first, so that a temporary never exists without an owner to remove it.
  std::unique_ptr<StagedPage> page(new StagedPage(disk, listing));
  page->dir_ = dir;
  page->final_path_ = join_host_path(dir, final_name);
  page->final_name_ = std::move(final_name);
  page->temp_path_.reserve(page->final_path_.size() + 32);
  int handle = -1;
  const int err = disk.open_unnamed(dir, handle);
  if (err == 0) {
    page->handle_ = handle;
    page->unnamed_ = true;
    hold(disk, handle);
  } else if (host_lacks::unnamed_files(err)) {
    page->open_named();
  } else {
    fail_errno(err);
  }
  return page;
}

void StagedPage::open_named() {
  int handle = -1;
  const int err = at_fresh_name(disk_, dir_, staged_names::temporary, temp_name_, temp_path_,
                                [&](const std::string& path) {
                                  return disk_.open(path, HostOpen::create_exclusive, handle);
                                });
  if (err) fail_errno(err, ErrnoSubject::directory);
  handle_ = handle;
  hold(disk_, handle);
  listing_.add(temp_name_);
}

StagedPage::~StagedPage() {
  if (published_) return;
  try {
    discard();
  } catch (...) {
    // Out of memory while the run unwinds: a named temporary may stay, and the next run that
    // publishes here removes it.
  }
}

void StagedPage::close_handles() {
  for (int* h : {&handle_, &old_handle_}) {
    if (*h >= 0) disk_.close(*h);
    *h = -1;
  }
}

void StagedPage::discard() {
  close_handles();
  if (temp_path_.empty()) return;
  disk_.unlink(temp_path_);
  listing_.remove(temp_name_);
  temp_path_.clear();
}

// Just before the page is put in place: the judgement made when it was opened, made again, and
// the form of the page it replaces. The page replaced is held open and locked from here on, so
// that no other run takes it for a leftover under the name that keeps it.
void StagedPage::take_final_form() {
  const std::optional<HostStat> old = judge(disk_, final_path_, Replacing::by_rename);
  replaces_ = old.has_value();
  if (replaces_) {
    const int err = disk_.open(final_path_, HostOpen::read_entry, old_handle_);
    if (err == 0) {
      hold(disk_, old_handle_);
    } else if (err != EACCES && err != EPERM && err != ENOENT && err != ELOOP) {
      fail_errno(err);  // unreadable, or gone or swapped since: placing tells which
    }
  }
  take_form(disk_, handle_, old, old_handle_);
}

// An unnamed page gets a hidden name beside the page it replaces, for the swap.
void StagedPage::give_name() {
  if (!unnamed_) return;
  const int err =
      at_fresh_name(disk_, dir_, staged_names::temporary, temp_name_, temp_path_,
                    [&](const std::string& path) { return disk_.link_unnamed(handle_, path); });
  if (err) fail_errno(err, ErrnoSubject::directory);
  unnamed_ = false;
  listing_.add(temp_name_);
}

// Where the file system cannot swap two names: the earlier page gets a second name, the
// backup's, or where it cannot have two, is renamed to it. Its result.
int StagedPage::keep_by_backup() {
  bool moved = false;
  const auto naming = [&](uint64_t random) { return staged_names::backup(random, final_name_); };
  const int err =
      at_fresh_name(disk_, dir_, naming, backup_name_, backup_path_, [&](const std::string& path) {
        const int linked = disk_.link(final_path_, path);
        moved = host_lacks::hard_links(linked);
        return moved ? disk_.rename(final_path_, path) : linked;
      });
  if (err == 0) {
    backup_moved_ = moved;
    listing_.add(backup_name_);
  }
  return err;
}

// Puts the page in place, keeping the one it replaces. Its result: on failure, put_back()
// undoes what was done.
int StagedPage::place() {
  int err = ENOENT;
  if (replaces_) {
    err = disk_.exchange(temp_path_, final_path_);
    if (err == 0) {
      placed_ = Placed::swapped;
      return 0;
    }
    if (host_lacks::exchange(err)) {
      err = keep_by_backup();
      if (err) return err;
    } else if (err != ENOENT) {
      return err;
    }
  }
  // ENOENT: no page there, or it went since it was judged.
  err = disk_.rename(temp_path_, final_path_);
  if (err == 0) placed_ = backup_path_.empty() ? Placed::fresh : Placed::backed;
  return err;
}

// The earlier page back in its place and the new one back to its temporary or gone; a step that
// fails here leaves the earlier page under the backup's name, for a later run to put back, or
// under the temporary's, which this run then no longer removes.
void StagedPage::put_back() {
  int err = 0;
  if (placed_ == Placed::swapped) {
    err = disk_.exchange(temp_path_, final_path_);
    if (err) temp_path_.clear();  // it names the earlier page
  } else if (placed_ == Placed::fresh) {
    err = disk_.rename(final_path_, temp_path_);
  } else if (!backup_path_.empty()) {
    if (placed_ == Placed::backed || backup_moved_) {
      // Over the new page, which leaves with its name: its temporary's name went when it was
      // put in place.
      err = disk_.rename(backup_path_, final_path_);
      if (err == 0 && placed_ == Placed::backed) {
        listing_.remove(temp_name_);
        temp_path_.clear();
      }
    } else {
      err = disk_.unlink(backup_path_);
    }
    if (err == 0) {
      listing_.remove(backup_name_);
      backup_path_.clear();
    }
  }
  if (err == 0) placed_ = Placed::no;
}

// The set is in place and synced: the earlier page goes.
void StagedPage::finish() {
  close_handles();  // what the page holds is on disk already: it was synced when closed
  if (placed_ == Placed::swapped) disk_.unlink(temp_path_);
  if (!backup_path_.empty()) {
    disk_.unlink(backup_path_);
    listing_.remove(backup_name_);
  }
  listing_.remove(temp_name_);
  listing_.add(final_name_);
  published_ = true;
}

}  // namespace bultex
