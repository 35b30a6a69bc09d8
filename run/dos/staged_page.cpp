#include "run/dos/staged_page.h"

#include <unistd.h>
#include <cerrno>
#include <vector>

#include "run/break_flag.h"
#include "run/dos/errno_map.h"
#include "run/dos/host_names.h"
#include "run/failure.h"

namespace bultex {

std::unique_ptr<StagedPage> StagedPage::create(Disk& disk, DirListing& listing,
                                               const std::string& dir, std::string final_name,
                                               std::optional<uint32_t> permissions,
                                               unsigned& serial) {
  // The bookkeeping first, so that a temporary never exists without an owner to remove it.
  std::unique_ptr<StagedPage> page(new StagedPage(disk, listing));
  page->final_path_ = join_host_path(dir, final_name);
  page->final_name_ = std::move(final_name);
  for (int attempt = 0;; ++attempt) {
    std::string name =
        ".bultex-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
    std::string path = join_host_path(dir, name);
    int handle = -1;
    const int err =
        retry_eintr([&] { return disk.open(path, HostOpen::create_exclusive, handle); });
    if (err == EEXIST && attempt < 100) continue;
    if (err) fail_errno(err, ErrnoSubject::directory);
    page->handle_ = handle;
    page->temp_name_ = std::move(name);
    page->temp_path_ = std::move(path);
    break;
  }
  listing.add(page->temp_name_);
  if (permissions) {
    if (const int err =
            retry_eintr([&] { return disk.set_permissions(page->handle_, *permissions); })) {
      fail_errno(err);  // the page goes with the failure, and its temporary with it
    }
  }
  return page;
}

StagedPage::~StagedPage() {
  if (!published_) discard();
}

void StagedPage::discard() {
  if (handle_ >= 0) disk_.close(handle_);
  handle_ = -1;
  if (temp_path_.empty()) return;
  retry_eintr([&] { return disk_.unlink(temp_path_); });
  listing_.remove(temp_name_);
  temp_path_.clear();
}

void StagedPage::publish(Disk& disk, std::span<StagedPage* const> pages) {
  // A break or a stop waits until the set is in place or put back: never half of each.
  const HeldSignals held;
  // A page whose handle does not close cleanly may not hold what was written: none is placed.
  for (StagedPage* p : pages) {
    const int closed = disk.close(p->handle_);
    p->handle_ = -1;
    if (closed != 0 && closed != EINTR)
      fail_errno(closed);  // after EINTR it is closed all the same
  }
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

  for (StagedPage* p : pages) {
    if (p->swapped_) retry_eintr([&] { return disk.unlink(p->temp_path_); });
    p->listing_.remove(p->temp_name_);
    p->listing_.add(p->final_name_);
    p->published_ = true;
  }
}

}  // namespace bultex
