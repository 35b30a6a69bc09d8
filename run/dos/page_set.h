// A set of news pages (run/dos/staged_page.h) put in place together, all or none.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"
#include "run/dos/open_files.h"
#include "run/dos/staged_page.h"

namespace bultex {

// What ended runs left in dir (listing: its listing) goes: temporaries of the running user's that
// no live run holds locked, and where locked (this run holds the directory's publication lock)
// backups of the running user's, a backup whose page is missing put back in its place. A name
// is looked at without following it, and only a regular file of the running user's is opened.
void tidy_leftovers(Disk& disk, DirListing& listing, const std::string& dir, bool locked);

class PageSet {
 public:
  // pages: closed, none published yet. locked_dirs: the directories whose publication lock this
  // run holds (run/files.h), where no other live run can be publishing.
  PageSet(Disk& disk, std::span<StagedPage* const> pages, std::span<const FileId> locked_dirs);

  // Puts the pages in place. First what ended runs left in the pages' directories is tidied:
  // their temporaries (those of the running user's that no live run holds locked) and, in a
  // directory whose publication lock this run holds, their backups (of the running user's: a
  // backup is the earlier page itself, which any reader of the page may lock, so only the
  // publication lock tells that no live run keeps it) go, nothing else opened, and a backup
  // whose page is missing is put back in its place. Then, with the break and the stop signals held
  // back: each page is judged again (a page made read-only meanwhile is condition 75 with nothing
  // changed) and takes the form of the page it replaces (run/dos/page_form.h); each is put in place
  // with the earlier page kept; every directory that changed is synced; and only then the earlier
  // pages go. When a step fails, or memory runs out, every page placed gets its earlier contents
  // back before the condition is raised.
  void publish();

 private:
  // tidy_leftovers in dir, locked where dir is among locked_dirs.
  void tidy(DirListing& listing, const std::string& dir);

  Disk& disk_;
  std::span<StagedPage* const> pages_;
  std::span<const FileId> locked_dirs_;
  std::vector<StagedPage*> dirs_;  // the set's directories, each once: its first page there
};

}  // namespace bultex
