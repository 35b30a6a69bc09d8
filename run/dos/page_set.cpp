#include "run/dos/page_set.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "run/break_flag.h"
#include "run/dos/errno_map.h"
#include "run/dos/host_path.h"
#include "run/dos/staged_names.h"
#include "run/failure.h"

namespace bultex {

namespace {

bool same_file(const HostStat& a, const HostStat& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace

PageSet::PageSet(Disk& disk, std::span<StagedPage* const> pages,
                 std::span<const FileId> locked_dirs)
    : disk_(disk), pages_(pages), locked_dirs_(locked_dirs) {
  for (StagedPage* p : pages) {
    const auto same = [&](const StagedPage* d) { return d->dir_ == p->dir_; };
    if (std::none_of(dirs_.begin(), dirs_.end(), same)) dirs_.push_back(p);
  }
}

void PageSet::publish() {
  // What ended runs left beside these pages is tidied first, so that it never outlives a run
  // that publishes there, and a page it kept is back before it is judged.
  for (StagedPage* d : dirs_) tidy(d->listing_, d->dir_);

  const HeldSignals held;  // a break or a stop waits until the set is in place or put back
  for (StagedPage* p : pages_) p->take_final_form();
  for (StagedPage* p : pages_) p->give_name();
  try {
    for (StagedPage* p : pages_) {
      if (const int err = p->place()) fail_errno(err, ErrnoSubject::file);
    }
    // A power cut after this keeps the new set: every directory that a rename changed is synced
    // before the earlier pages go.
    for (StagedPage* d : dirs_) {
      if (const int err = disk_.sync_directory(d->dir_)) {
        fail_errno(err, ErrnoSubject::directory);
      }
    }
  } catch (...) {  // a failed step, or memory that ran out on the way
    for (std::size_t j = pages_.size(); j-- > 0;) pages_[j]->put_back();
    throw;
  }
  for (StagedPage* p : pages_) p->finish();
}

void PageSet::tidy(DirListing& listing, const std::string& dir) {
  HostStat dir_st;
  const bool locked = disk_.stat(dir, dir_st) == 0 &&
                      std::find(locked_dirs_.begin(), locked_dirs_.end(),
                                FileId{dir_st.device, dir_st.inode}) != locked_dirs_.end();
  tidy_leftovers(disk_, listing, dir, locked);
}

void tidy_leftovers(Disk& disk_, DirListing& listing, const std::string& dir, bool locked) {
  std::vector<std::string> names;  // first all, since tidying changes the listing
  for (std::size_t i = 0; i < listing.size(); ++i) {
    const std::string_view name = listing.name(i);
    if (!listing.removed(i) &&
        (staged_names::is_temporary(name) || staged_names::backup_page(name))) {
      names.emplace_back(name);
    }
  }
  const uint32_t me = disk_.user();
  for (const std::string& name : names) {
    const std::optional<std::string_view> page = staged_names::backup_page(name);
    if (page && !locked) continue;  // another run may be publishing here
    const std::string path = join_host_path(dir, name);
    HostStat seen;
    if (disk_.look(path, seen) != 0 || seen.kind != HostKind::regular || seen.owner != me) {
      continue;
    }
    int handle = -1;
    if (disk_.open(path, HostOpen::read_entry, handle) != 0) continue;
    HostStat st;
    // A temporary is a live run's while that run holds it locked; a backup under the
    // publication lock is no live run's.
    const bool left_over = disk_.stat_handle(handle, st) == 0 && same_file(st, seen) &&
                           (page || disk_.try_lock(handle) == 0);
    if (left_over) {
      // A backup whose page is missing is the page, left by a run that ended while placing it.
      HostStat there;
      if (page && disk_.look(join_host_path(dir, *page), there) == ENOENT) {
        const std::string page_path = join_host_path(dir, *page);
        if (disk_.rename(path, page_path) == 0) {
          listing.remove(name);
          listing.add(*page);
        }
      } else if (disk_.unlink(path) == 0) {
        listing.remove(name);
      }
    }
    disk_.close(handle);
  }
}

}  // namespace bultex
