#include "run/dos/staged_page.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "run/break_flag.h"
#include "run/dos/errno_map.h"
#include "run/dos/host_path.h"
#include "run/failure.h"

namespace bultex {

namespace {

constexpr std::string_view kPrefix = ".bultex-";
constexpr std::string_view kSuffix = ".tmp";
constexpr uint32_t kUnchanged = UINT32_MAX;  // an owner or group left as it is

std::string temporary_name(unsigned serial) {
  return std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(serial) +
         std::string(kSuffix);
}

// The temporary is this run's: locked for as long as its handle is open. Where the file system
// has no locks, a later run cannot tell it from a leftover and leaves it alone.
void hold(Disk& disk, int handle) {
  disk.try_lock(handle);
}

// Makes a hidden temporary of a fresh name in dir through make(path), counting serial on past
// names that are taken (EEXIST, a hundred at most); name and path are set once it exists.
template <class Make>
void make_fresh_name(const std::string& dir, unsigned& serial, std::string& name, std::string& path,
                     Make make) {
  for (int attempt = 0;; ++attempt) {
    std::string tried_name = temporary_name(serial++);
    std::string tried_path = join_host_path(dir, tried_name);
    const int err = retry_eintr([&] { return make(tried_path); });
    if (err == EEXIST && attempt < 100) continue;
    if (err) fail_errno(err, ErrnoSubject::directory);
    name = std::move(tried_name);
    path = std::move(tried_path);
    return;
  }
}

}  // namespace

bool StagedPage::is_temporary_name(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view middle =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  const std::size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size()) return false;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
  }
  return true;
}

std::unique_ptr<StagedPage> StagedPage::create(Disk& disk, DirListing& listing,
                                               const std::string& dir, std::string final_name,
                                               unsigned& serial) {
  // The bookkeeping first, so that a temporary never exists without an owner to remove it.
  std::unique_ptr<StagedPage> page(new StagedPage(disk, listing));
  page->dir_ = dir;
  page->final_path_ = join_host_path(dir, final_name);
  page->final_name_ = std::move(final_name);
  page->temp_path_.reserve(page->final_path_.size() + 32);
  int handle = -1;
  const int err = retry_eintr([&] { return disk.open_unnamed(dir, handle); });
  if (err == 0) {
    page->handle_ = handle;
    page->unnamed_ = true;
    hold(disk, handle);
  } else if (err == EISDIR || err == EOPNOTSUPP || err == EINVAL) {
    page->open_named(dir, serial);  // a file system without unnamed files
  } else {
    fail_errno(err, ErrnoSubject::directory);
  }
  return page;
}

void StagedPage::open_named(const std::string& dir, unsigned& serial) {
  int handle = -1;
  make_fresh_name(dir, serial, temp_name_, temp_path_, [&](const std::string& path) {
    return disk_.open(path, HostOpen::create_exclusive, handle);
  });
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

void StagedPage::discard() {
  if (handle_ >= 0) disk_.close(handle_);
  handle_ = -1;
  if (temp_path_.empty()) return;
  retry_eintr([&] { return disk_.unlink(temp_path_); });
  listing_.remove(temp_name_);
  temp_path_.clear();
}

void StagedPage::remove_leftovers(Disk& disk, DirListing& listing, const std::string& dir) {
  std::vector<std::string> names;  // first all, since removing changes the listing
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (!listing.removed(i) && is_temporary_name(listing.name(i))) {
      names.emplace_back(listing.name(i));
    }
  }
  for (const std::string& name : names) {
    const std::string path = join_host_path(dir, name);
    int handle = -1;
    if (retry_eintr([&] { return disk.open(path, HostOpen::read, handle); }) != 0) continue;
    HostStat st;
    const bool left_over = retry_eintr([&] { return disk.stat_handle(handle, st); }) == 0 &&
                           st.kind == HostKind::regular && disk.try_lock(handle) == 0;
    if (left_over && retry_eintr([&] { return disk.unlink(path); }) == 0) listing.remove(name);
    disk.close(handle);
  }
}

// The owner and group of the page replaced, as far as the system lets this run give them. A
// group that cannot be kept gets no rights at all rather than the rights of another group.
void StagedPage::keep_owner(const HostStat& old, uint32_t& permissions) {
  int err = retry_eintr([&] { return disk_.set_owner(handle_, old.owner, old.group); });
  if (err == EPERM) {  // an ordinary user keeps what it may: the group, if it is one of its own
    err = retry_eintr([&] { return disk_.set_owner(handle_, kUnchanged, old.group); });
  }
  if (err != 0 && err != EPERM) fail_errno(err);
  HostStat now;
  if (const int e = retry_eintr([&] { return disk_.stat_handle(handle_, now); })) fail_errno(e);
  if (now.group != old.group) permissions &= ~070u;
}

// Just before the page is put in place: the checks made when it was opened, made again, and
// the form of the page it replaces.
void StagedPage::take_final_form() {
  HostStat old;
  const int err = retry_eintr([&] { return disk_.stat(final_path_, old); });
  if (err != 0 && err != ENOENT) fail_errno(err);
  uint32_t permissions = disk_.new_file_permissions();
  std::string attributes;
  bool has_attributes = false;
  if (err == 0) {
    if (old.kind != HostKind::regular || !old.owner_write) fail(kPathFileAccessError);
    if (const int judged = retry_eintr([&] { return disk_.may_replace(final_path_); })) {
      fail_errno(judged == ENOENT ? EACCES : judged);  // another user's page, planted meanwhile
    }
    permissions = old.permissions & 01777u;  // never set-user-ID or set-group-ID
    keep_owner(old, permissions);
    has_attributes =
        retry_eintr([&] { return disk_.dos_attributes(final_path_, attributes); }) == 0;
  }
  if (const int e = retry_eintr([&] { return disk_.set_permissions(handle_, permissions); })) {
    fail_errno(e);
  }
  if (has_attributes) {
    const int e = retry_eintr([&] { return disk_.set_dos_attributes(handle_, attributes); });
    if (e != 0 && e != ENOTSUP && e != EOPNOTSUPP) fail_errno(e);
  }
}

// An unnamed page gets a hidden name beside the page it replaces, for the swap.
void StagedPage::give_name(unsigned& serial) {
  if (!unnamed_) return;
  make_fresh_name(dir_, serial, temp_name_, temp_path_,
                  [&](const std::string& path) { return disk_.link_unnamed(handle_, path); });
  unnamed_ = false;
  listing_.add(temp_name_);
}

void StagedPage::place(Disk& disk, std::span<StagedPage* const> pages) {
  for (std::size_t i = 0; i < pages.size(); ++i) {
    StagedPage& p = *pages[i];
    // An existing page is swapped with its replacement in one step, so that it can be put back;
    // a new page (or a file system that cannot swap) is renamed into place.
    int err = retry_eintr([&] { return disk.exchange(p.temp_path_, p.final_path_); });
    if (err == 0) {
      p.swapped_ = true;
    } else if (err == ENOENT || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      err = retry_eintr([&] { return disk.rename(p.temp_path_, p.final_path_); });
    }
    if (err == 0) continue;
    // Put back what the earlier steps replaced; the temporaries go with the failure.
    for (std::size_t j = i; j-- > 0;) {
      StagedPage& done = *pages[j];
      if (done.swapped_) {
        retry_eintr([&] { return disk.exchange(done.temp_path_, done.final_path_); });
      } else {
        retry_eintr([&] { return disk.rename(done.final_path_, done.temp_path_); });
      }
      done.swapped_ = false;
    }
    fail_errno(err);
  }
}

void StagedPage::finish() {
  disk_.close(handle_);  // what it holds is on disk already: the page was synced when closed
  handle_ = -1;
  if (swapped_) retry_eintr([&] { return disk_.unlink(temp_path_); });
  listing_.remove(temp_name_);
  listing_.add(final_name_);
  published_ = true;
}

void StagedPage::publish(Disk& disk, std::span<StagedPage* const> pages, unsigned& serial) {
  // The set's directories, each once (the first page there stands for it).
  std::vector<StagedPage*> dirs;
  for (StagedPage* p : pages) {
    const auto same = [&](const StagedPage* d) { return d->dir_ == p->dir_; };
    if (std::none_of(dirs.begin(), dirs.end(), same)) dirs.push_back(p);
  }
  // What ended runs left beside these pages goes first, so that it never outlives a run that
  // publishes there.
  for (StagedPage* d : dirs) remove_leftovers(disk, d->listing_, d->dir_);

  const HeldSignals held;  // a break or a stop waits until the set is in place or put back
  for (StagedPage* p : pages) p->take_final_form();
  for (StagedPage* p : pages) p->give_name(serial);
  place(disk, pages);
  for (StagedPage* p : pages) p->finish();
  // A power cut after this keeps the new set: every directory that a rename changed is synced.
  for (StagedPage* d : dirs) {
    if (const int err = retry_eintr([&] { return disk.sync_directory(d->dir_); })) {
      fail_errno(err, ErrnoSubject::directory);
    }
  }
}

}  // namespace bultex
