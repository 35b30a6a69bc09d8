// News pages built beside the pages they replace and put in place only when the whole set is
// complete. A page is built in an unnamed file where the file system allows one (a named hidden
// temporary where not; run/dos/staged_names.h), readable by its owner only, and locked by the
// run that builds it, so that a later run can tell a temporary that an ended run left from a
// live one. The temporary belongs to its page: a page that is never published discards it when
// it goes, on every way out of the run, so no stage has to remember to.
//
// Until the whole set is in place, every page it replaces stays reachable under a name of the
// run's: swapped with its replacement where the file system can swap two names, else kept by a
// hidden backup, a second (hard) link beside it, or where the file system has no hard links the
// page itself renamed to the backup just before its replacement takes its name (the name is then
// missing for that instant). A failure at any step puts every page back (run/dos/page_set.h
// publishes a set).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"

namespace bultex {

class StagedPage {
 public:
  // How an existing file is replaced: written over where it stands, or by another renamed over
  // it.
  enum class Replacing { in_place, by_rename };

  // May the file at path be replaced? Only a regular file with its owner-write bit set, never a
  // dangling link; and not another user's in a sticky directory that others may write, nor, for
  // a rename over it, anybody's in a sticky directory but the running user's or the directory
  // owner's unless the user may override that (root). Raises the condition of a refusal (75);
  // the file's stat, or nothing when there is none.
  static std::optional<HostStat> judge(Disk& disk, const std::string& path, Replacing how);

  // A new temporary in dir for the page final_name there, which judge() has let be replaced.
  // Raises the condition of a failed creation; nothing is left behind then.
  static std::unique_ptr<StagedPage> create(Disk& disk, DirListing& listing, const std::string& dir,
                                            std::string final_name);
  ~StagedPage();
  StagedPage(const StagedPage&) = delete;
  StagedPage& operator=(const StagedPage&) = delete;

  // The temporary's handle, written through by the open-file table.
  int handle() const { return handle_; }

 private:
  friend class PageSet;  // which places, puts back and finishes the pages of a set

  // Where a page stands while the set is placed.
  enum class Placed {
    no,       // not yet
    fresh,    // renamed into place; no page was there
    swapped,  // exchanged with the earlier page, which the temporary's name now holds
    backed,   // the earlier page kept by the backup's name, the new one in place
  };

  StagedPage(Disk& disk, DirListing& listing) : disk_(disk), listing_(listing) {}
  void open_named();
  void take_final_form();
  void give_name();
  int place();
  int keep_by_backup();
  void put_back();
  void finish();
  void discard();
  void close_handles();

  Disk& disk_;
  DirListing& listing_;
  int handle_ = -1;
  int old_handle_ = -1;    // the page it replaces, read and locked from the last checks on
  bool unnamed_ = false;   // no name until it is put in place
  bool replaces_ = false;  // a page was there at the last checks
  std::string dir_;        // host path of the page's directory
  std::string temp_path_;  // empty while the temporary has no name
  std::string temp_name_;
  std::string final_path_;
  std::string final_name_;
  std::string backup_path_;  // empty while there is no backup
  std::string backup_name_;
  bool backup_moved_ = false;  // the backup is the page renamed, not a second link to it
  Placed placed_ = Placed::no;
  bool published_ = false;
};

}  // namespace bultex
