// The DOS-style file services as the stages use them: names with drive letters and 8.3 forms,
// text files read and written by the line rules, the wildcard directory search, deletion, news
// pages written to temporaries and published whole, the one-run-per-directory lock and the
// publication lock, and the user a root run acts as. Every failure is a Condition. The rules
// themselves live in run/dos/, one concept a file.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"
#include "run/dos/host_names.h"
#include "run/dos/lock_file.h"
#include "run/dos/open_files.h"
#include "run/dos/search_snapshot.h"

namespace bultex {

// The lock files' names, beside what they guard.
constexpr std::string_view kRunLockName = ".bultex-run.lock";
constexpr std::string_view kPublicationLockName = ".bultex-publish.lock";

class Files {
 public:
  Files(Disk& disk, const DriveMap& drives);
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Read: configuration and item files (shared) and the sorted match list (default mode) alike.
  // A POSIX host has no sharing modes to ask for (every opening lets others read and write
  // meanwhile, as a shared one does), and this run's own conflicting openings are refused by the
  // open-file table whatever the mode (condition 55).
  TextFile open_read(std::string_view name);
  // Like open_read, but a file that does not exist gives nothing instead of condition 53.
  std::optional<TextFile> try_open_read(std::string_view name);
  // Write, shared: an existing file is replaced in place, a new one created.
  TextFile open_write(std::string_view name);
  // Write to a temporary beside the named file; the named file is untouched until publish().
  // The checks of open_write apply to the named file now. A page behind a symbolic link is
  // published at the link's target.
  TextFile open_staged(std::string_view name);

  // Line rules: CR or CR LF ends a line, a lone LF stays, NULs dropped, the data ends at the
  // first Ctrl-Z. No line left is condition 62; a line over 32,766 bytes condition 5.
  std::string read_line(TextFile& file);
  bool at_end(TextFile& file);
  // The next stretch of ordinary lines (CR LF ends, no NUL, Ctrl-Z, lone CR or LF, none over the
  // limit) with their line ends, as they stand in the read buffer: written out as it is, it gives
  // what its lines written by write_line give. Empty where read_line must take the next line.
  // Valid until the file is read again.
  std::string_view read_plain_lines(TextFile& file);
  // The next block of raw bytes up to the data end; false when none are left.
  bool read_block(TextFile& file, std::string& out);
  // The next block of the file's bytes to its physical end, a Ctrl-Z and what follows it
  // included, for a file that is only read so (a page shown byte for byte). Empty at the end.
  // Valid until the file is read again.
  std::string_view read_raw(TextFile& file);

  void write_line(TextFile& file, std::string_view text);  // text, then CR LF
  void write_bytes(TextFile& file, std::string_view bytes);

  // Flush and close; a staged file is also synced to disk. Closing a closed file does nothing.
  void close(TextFile& file);
  // Puts closed staged files in place over their names, all or none: when one cannot be put in
  // place, those already placed get their earlier contents back before the condition. A file
  // still open, or one that is not staged, is condition 52; a closed handle has nothing left.
  void publish(std::span<TextFile> set);
  void publish(TextFile& file) { publish(std::span<TextFile>(&file, 1)); }

  // Directory search over ordinary files; the empty text when there is no (further) match.
  std::string find_first(std::string_view pattern);
  std::string find_next();

  void remove_file(std::string_view name);

  // End of the process: every open file flushed and closed, every page not yet published
  // discarded with its temporary, every lock let go and its lock file removed.
  void close_all();

  // A run started as the superuser in a working directory that belongs to another user gives up
  // the superuser's rights for that user, before any file of the board is opened: the files it
  // writes are that user's, and no link of that user's can lead it to a file of the superuser's.
  // A run of any other user's, or in the superuser's own directory, goes on as it is.
  void act_as_board_owner();

  // Holds the lock of the working directory (".bultex-run.lock"): one run at a time there, since
  // runs share the work files. Returns false instead of blocking when another run has it and
  // wait is false.
  bool lock_working_directory(bool wait);
  // Holds the publication lock (".bultex-publish.lock") of every directory where one of the
  // named pages is placed (a page behind a link where the link leads), until end_publication or
  // the end of the run: one run at a time publishes a page set there and makes the RIP page from
  // it. The locks are taken in the order of the directories' device and inode, so that two runs
  // whose sets share directories never wait for each other both. Returns false as
  // lock_working_directory does, the locks taken so far kept.
  bool lock_publication(std::span<const std::string> pages, bool wait);
  // Lets the publication locks go, their lock files removed.
  void end_publication();
  // True where one of the named pages is a link that leads to nothing: perhaps a page whose run
  // ended while placing it, the earlier page under a backup's name where the link leads. Never
  // fails: a page that cannot be looked at is none.
  bool page_link_dangles(std::span<const std::string> pages);
  // Under the publication locks: what ended runs left in their directories goes, and a backup
  // whose page is missing is put back in its place, wherever the pages' links lead.
  void put_back_pages();

 private:
  std::optional<TextFile> open_existing(std::string_view name, bool missing_ok);
  // StagedPage::judge: the id of the file that may be replaced, or nothing when there is none.
  std::optional<FileId> judge_replace(const std::string& path, StagedPage::Replacing how);

  // Declared in the order they are needed: the locks outlive everything, the listings outlive
  // the open files that point into them.
  Disk& disk_;
  LockFile run_lock_;
  std::vector<std::unique_ptr<LockFile>> publication_locks_;  // in the order they are taken
  std::vector<FileId> publication_dirs_;        // the directories whose publication lock is held
  std::vector<std::string> publication_paths_;  // the same, as paths
  DirCache cache_;
  HostNames names_;
  OpenFileTable table_;
  SearchSnapshot search_;
};

}  // namespace bultex
