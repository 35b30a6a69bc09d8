// News pages built beside the pages they replace and put in place only when the whole set is
// complete. A page is built in an unnamed file where the file system allows one (a named hidden
// temporary, ".bultex-PID-N.tmp", where not), readable by its owner only, and locked by the run
// that builds it, so that a later run can tell a temporary that an ended run left from a live
// one. The temporary belongs to its page: a page that is never published discards it when it
// goes, on every way out of the run, so no stage has to remember to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"

namespace bultex {

class StagedPage {
 public:
  // A new temporary in dir for the page final_name there. Raises the condition of a failed
  // creation; nothing is left behind then. serial tells the temporaries of one run apart.
  static std::unique_ptr<StagedPage> create(Disk& disk, DirListing& listing, const std::string& dir,
                                            std::string final_name, unsigned& serial);
  ~StagedPage();
  StagedPage(const StagedPage&) = delete;
  StagedPage& operator=(const StagedPage&) = delete;

  // The temporary's handle, written through by the open-file table.
  int handle() const { return handle_; }

  // A name of the form the temporaries take: ".bultex-1234-0.tmp".
  static bool is_temporary_name(std::string_view name);

  // Puts closed pages in place, all or none. First the temporaries that ended runs left in the
  // pages' directories are removed (those no live run holds locked). Then, with the break and
  // the stop signals held back:
  // each page is checked again (a page made read-only meanwhile is condition 75 with nothing
  // changed) and gets the owner, group, permission bits and DOS attributes of the page it
  // replaces (never a set-user-ID or set-group-ID bit; a new page gets what a new file gets);
  // each existing page is swapped with its replacement, so that when one cannot be placed,
  // those already placed get their earlier contents back before the condition is raised; then
  // every directory that changed is synced.
  static void publish(Disk& disk, std::span<StagedPage* const> pages, unsigned& serial);

 private:
  StagedPage(Disk& disk, DirListing& listing) : disk_(disk), listing_(listing) {}
  static void remove_leftovers(Disk& disk, DirListing& listing, const std::string& dir);
  void open_named(const std::string& dir, unsigned& serial);
  void take_final_form();
  void keep_owner(const HostStat& old, uint32_t& permissions);
  void give_name(unsigned& serial);
  static void place(Disk& disk, std::span<StagedPage* const> pages);
  void finish();
  void discard();

  Disk& disk_;
  DirListing& listing_;
  int handle_ = -1;
  bool unnamed_ = false;   // no name until it is put in place
  std::string dir_;        // host path of the page's directory
  std::string temp_path_;  // empty while the temporary has no name
  std::string temp_name_;
  std::string final_path_;
  std::string final_name_;
  bool swapped_ = false;  // exchanged with an existing page: the temporary holds the old one
  bool published_ = false;
};

}  // namespace bultex
