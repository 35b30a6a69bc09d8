// Hints on what to mend: from what a run said (nightly/verdict.h) and what the board shows, the
// file to convert, the variable to set, the directory to make or open up. Only what the facts
// prove is said; where nothing is known, nothing is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nightly/verdict.h"

namespace bultex {

// What the board shows that a hint needs, as a run finds it (nightly/board_look.h).
struct BoardFacts {
  std::string config_name;     // BULTEX.CFG as spelled on disk; empty where there is none
  bool config_has_lf = false;  // its bytes hold an LF
  bool line_has_lf = false;    // the conference's line, as the run matched it, holds an LF
  std::string drive_path;      // the line's Drive/Path, as the record has it; empty without one
  char drive = 0;              // its drive letter, 0 for none
  std::optional<std::string> drive_root;  // that letter's BULTEX_DRIVE_ variable, when set
  bool drive_root_exists = false;
  std::string working_dir;  // host paths
  std::string pages_dir;    // empty where the Drive/Path names no directory
  // Whether the run's user may make files in each directory: 0, EROFS where the directory is
  // read-only to the run (a read-only mount, or outside a service's ReadWritePaths=), EACCES.
  int working_dir_write = 0;
  int pages_dir_write = 0;
  std::string working_dir_form;  // owner, group and mode, "owner 1001, group 1001, mode 0755"
  std::string pages_dir_form;
  // The file the failure report is about (RunFacts::file), looked at without following it.
  struct File {
    std::string path;  // host path; empty where the name does not resolve
    std::string name;  // its entry's spelling on disk
    bool exists = false;
    bool link = false;
    bool owner_write = true;
    int lines = 0;                   // of an item, read by the line rules, up to 3
    bool first_line_has_lf = false;  // of an item
  } file;
  // The lock files' names as the run meets them: a plant there (a link, anything but a regular
  // file, a stranger's file in a shared sticky directory) is never taken for a lock file.
  struct Lock {
    std::string path;  // empty where its directory is not known
    bool planted = false;
    std::string what;  // what stands there: "a symbolic link", "a directory", "a file of uid 1234"
  };
  Lock run_lock;          // .bultex-run.lock in the working directory
  Lock publication_lock;  // .bultex-publish.lock in the Drive/Path
  // Why a run started as root could not act as the board's owner, where that is known: the
  // owner's account has no group but group 0, or root here may not change users.
  std::string handover;
  // Names that differ only in case, each set with its directory.
  struct Twins {
    std::string dir;
    std::vector<std::string> names;
  };
  std::vector<Twins> twins;
};

// The hints for one verdict, in the order they are given.
std::vector<std::string> hints_for(Outcome outcome, const RunFacts& run, const BoardFacts& board);

// The hint for the night's "defines no conference": a BULTEX.CFG with LF line ends reads as one
// line, a comment or not a conference.
std::optional<std::string> hint_for_no_conference(const BoardFacts& board);

// The conversion to CR LF that changes nothing in a file whose lines end in CR LF already.
std::string crlf_conversion(const std::string& file);

}  // namespace bultex
