// News pages written to a temporary beside the page they replace and put in place only when the
// whole set is complete. The temporary belongs to its page: a page that is never published
// discards it when it goes, on every way out of the run, so no stage has to remember to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"

namespace bultex {

class StagedPage {
 public:
  // A new temporary in dir for the page final_name there, keeping permissions (those of the
  // page it replaces). Raises the condition of a failed creation; nothing is left behind then.
  // serial tells the temporaries of one run apart; it is counted on.
  static std::unique_ptr<StagedPage> create(Disk& disk, DirListing& listing, const std::string& dir,
                                            std::string final_name,
                                            std::optional<uint32_t> permissions, unsigned& serial);
  ~StagedPage();
  StagedPage(const StagedPage&) = delete;
  StagedPage& operator=(const StagedPage&) = delete;

  // The temporary's handle, written through by the open-file table.
  int handle() const { return handle_; }

  // Puts closed pages in place, all or none: each existing page is swapped with its replacement,
  // so that when one cannot be placed, those already placed get their earlier contents back
  // before the condition is raised.
  static void publish(Disk& disk, std::span<StagedPage* const> pages);

 private:
  StagedPage(Disk& disk, DirListing& listing) : disk_(disk), listing_(listing) {}
  void discard();

  Disk& disk_;
  DirListing& listing_;
  int handle_ = -1;
  std::string temp_path_;
  std::string temp_name_;
  std::string final_path_;
  std::string final_name_;
  bool swapped_ = false;  // exchanged with an existing page: the temporary holds the old one
  bool published_ = false;
};

}  // namespace bultex
