/*
 * Turns the outcome of a run, the facts read from its output and a look at the board into
 * sentences that say what to mend. hints_for appends to one list in a fixed order: the
 * configuration's line ends, what the failure report points to, the pages a complete run left out,
 * then names that differ in case. report_hints chooses by condition number first and program line
 * second. Helpers that cannot prove their point return nothing, and add drops such results.
 */
#include "nightly/hints.h"

#include <cerrno>

#include "run/failure.h"

namespace bultex {

namespace {

// The program lines of the item being processed, of the pages and their directory.
constexpr int kFirstItemLine = 12520;
constexpr int kLastItemLine = 12580;
constexpr int kItemHeaderLine = 12540;
constexpr int kPagesLine = 12500;
// The program line of the start: the giving up of root, the run's lock.
constexpr int kStartLine = 40;
// An item's first lines: the sending stamp's two parts and the subject.
constexpr int kItemHeaderLines = 3;

std::string lf_hint(const std::string& file) {
  return file + " ends its lines with LF alone, which the program does not take for a line end: " +
         crlf_conversion(file);
}

std::string drive_variable(char drive) {
  return std::string("BULTEX_DRIVE_") + drive;
}

// Why the run's user may not make files in dir, where that is known.
std::optional<std::string> write_hint(int err, const std::string& dir, const std::string& form) {
  if (dir.empty()) return std::nullopt;
  // EROFS is told apart because owner and mode do not explain it; for other errors they are shown
  // in brackets when form is filled.
  if (err == EROFS) {
    return dir +
           " is read-only to the night: under bultex.service every directory the runs write "
           "must be within ReadWritePaths=";
  }
  if (err != 0) {
    return "the night's user may not make files in " + dir +
           (form.empty() ? "" : " (" + form + ")");
  }
  return std::nullopt;
}

void add(std::vector<std::string>& hints, std::optional<std::string> hint) {
  if (hint) hints.push_back(std::move(*hint));
}

void twin_hints(const BoardFacts& board, std::vector<std::string>& hints) {
  for (const BoardFacts::Twins& t : board.twins) {
    std::string names;
    for (std::size_t i = 0; i < t.names.size(); ++i) {
      // Of three names the second gets ", " and the last " and ", giving "a, b and c"; of two
      // names the last gets " and " alone.
      if (i > 0) names += i + 1 == t.names.size() ? " and " : ", ";
      names += t.names[i];
    }
    hints.push_back(t.dir + " holds " + names +
                    ", which the board takes for one name: rename or remove all but one");
  }
}

std::optional<std::string> plant_hint(const BoardFacts::Lock& lock) {
  if (!lock.planted) return std::nullopt;
  return lock.path + " is " + lock.what +
         ", which a run never takes for its lock file (nor opens or removes): remove it (its "
         "owner or root may), and the next run makes its own";
}

// Hints from the failure report's condition and line.
void report_hints(const RunFacts& run, const BoardFacts& board, std::vector<std::string>& hints) {
  const int condition = run.reported.condition;
  const int label = run.reported.label;
  const bool pages = label >= kPagesLine;
  switch (condition) {
    case kDeviceUnavailable:
      if (board.drive != 0 && !board.drive_root) {
        hints.push_back(drive_variable(board.drive) + " is not set, and Drive/Path " +
                        board.drive_path +
                        " needs it: set it where the night starts (Environment= in the "
                        "service's drop-in, a line of the cron file)");
      }
      break;
    case kDiskNotReady:
      if (board.drive != 0 && board.drive_root && !board.drive_root_exists) {
        hints.push_back(drive_variable(board.drive) + "=" + *board.drive_root +
                        " names no directory: make it, or correct the variable");
      }
      break;
    case kPathNotFound:
      if (pages && !board.drive_path.empty() && board.pages_dir.empty()) {
        hints.push_back("Drive/Path " + board.drive_path +
                        " names no directory: make it (mkdir) and give it to the board's user");
      }
      break;
    case kInputPastEnd:
      if (label >= kFirstItemLine && label <= kLastItemLine && board.file.exists) {
        // The LF test comes first: such an item reads as one long line, so the count below would
        // also be under three and would blame missing lines instead of line ends.
        if (board.file.first_line_has_lf) {
          hints.push_back(lf_hint(board.file.name));
        } else if (label == kItemHeaderLine && board.file.lines < kItemHeaderLines) {
          hints.push_back(run.file + " has " + std::to_string(board.file.lines) +
                          (board.file.lines == 1 ? " line" : " lines") +
                          "; an item needs three at least (the sending stamp's two parts and "
                          "the subject)");
        }
      }
      break;
    case kPermissionDenied:
    case kPathFileAccessError: {
      if (label == kStartLine) {
        // The run's lock, and before it the giving up of root.
        if (condition == kPermissionDenied) {
          add(hints, plant_hint(board.run_lock));
        } else if (!board.handover.empty()) {
          hints.push_back(board.handover);
        }
        break;
      }
      // A planted lock file is named before the directory's rights, which may well be in order.
      if (pages && condition == kPermissionDenied && board.publication_lock.planted) {
        add(hints, plant_hint(board.publication_lock));
        break;
      }
      if (!pages) {
        add(hints, write_hint(board.working_dir_write, board.working_dir, board.working_dir_form));
        break;
      }
      // The directory is judged before the page file in it. For the file, a link is reported
      // before the owner's write bit, because the look does not follow links and so tells nothing
      // of the target's mode.
      const std::optional<std::string> dir_hint =
          write_hint(board.pages_dir_write, board.pages_dir, board.pages_dir_form);
      if (dir_hint) {
        hints.push_back(*dir_hint);
      } else if (board.file.link) {
        hints.push_back(board.file.path +
                        " is a symbolic link the run may not follow there (in a directory that "
                        "others may write, only a link of the running user's or of the "
                        "directory's owner is followed): chown -h it to the directory's owner, "
                        "or replace it by the file");
      } else if (board.file.exists && !board.file.owner_write) {
        hints.push_back(board.file.path + " is read-only: chmod u+w it, or remove it");
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::string crlf_conversion(const std::string& file) {
  // The pattern takes the run of CRs at a line's end, even an empty one, and puts one CR in its
  // place: "Hi" and "Hi\r" both become "Hi\r".
  return "sed -i 's/\\r*$/\\r/' " + file;
}

std::vector<std::string> hints_for(Outcome outcome, const RunFacts& run, const BoardFacts& board) {
  std::vector<std::string> hints;
  if (outcome == Outcome::refused || outcome == Outcome::failed) {
    // The line the run matched, or a file the run could not find a line in.
    const bool not_defined = run.last_line.starts_with("Sorry, ") &&
                             run.last_line.ends_with(" not defined in BULTEX.CFG!!");
    // Either sign suffices. A matched line that holds an LF has run on into the next one; a
    // conference past the first is not found at all, because its line lies inside another, and
    // then there is no matched line to look at.
    if (board.line_has_lf || (not_defined && board.config_has_lf)) {
      hints.push_back(lf_hint(board.config_name));
    }
    if (!run.report.empty()) report_hints(run, board, hints);
  }
  if (outcome == Outcome::complete) {
    if (run.no_lead_in) {
      hints.push_back("no HEADR.RIP in the working directory, so no RIP page (MAINR.NWS) is made");
    }
    if (run.no_c_page) {
      hints.push_back("no MAINC.NWS in " + board.drive_path +
                      " for the RIP page, which is made from the MAIN conference's C page: run "
                      "that conference first");
    }
  }
  // Reached whatever the outcome, so a complete run reports its twins as well.
  twin_hints(board, hints);
  return hints;
}

std::optional<std::string> hint_for_no_conference(const BoardFacts& board) {
  if (!board.config_has_lf) return std::nullopt;
  return lf_hint(board.config_name);
}

}  // namespace bultex
