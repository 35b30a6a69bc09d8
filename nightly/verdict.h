// What a run of the program says about itself: its console, line by line, and how it ended.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bultex {

// The kinds of run, mildest first.
enum class Outcome {
  complete,    // exit status 0 and the closing block
  refused,     // exit status 0, neither the closing block nor "*Break*"
  broken_off,  // exit status 0 after "*Break*"
  failed,      // exit status 255 (or any other but 0), or the program could not be started
  signalled,   // ended by a signal
};

// How the process ended: its exit status, the signal that ended it, or why it never ran.
struct RunEnd {
  int exit_status = 0;
  int signal = 0;           // not 0: ended by this signal
  std::string start_error;  // not empty: the program could not be started
};

// Log priorities, as syslog numbers them.
enum class Priority { err = 3, warning = 4, info = 6 };

// A signal as the log names it: "SIGTERM", "SIGRTMIN+3", or "signal 99" for a number without a
// name.
std::string signal_name(int number);

// A failure report's condition and program line label.
struct ReportOf {
  int condition = 0;
  int label = 0;
};

// The condition and label of the line of a failure report (a condition's text, the program line
// label and the place, exactly as the program writes them), or nothing for any other line.
std::optional<ReportOf> failure_report_of(std::string_view line);
inline bool is_failure_report(std::string_view line) {
  return failure_report_of(line).has_value();
}

// What a run's console said beyond how it ended: what its verdict names, and where a hint on
// what to mend starts.
struct RunFacts {
  std::string report;        // the failure report's line, empty without one
  ReportOf reported;         // its condition and label
  std::string file;          // the file the report is about, as the console names it, or empty
  std::string last_line;     // the last console line that was not empty
  std::optional<int> items;  // the item count the run printed
  bool waited = false;       // the run waited for another run's lock
  bool no_lead_in = false;   // no HEADR.RIP: no RIP page
  bool no_c_page = false;    // no MAINC.NWS for the RIP page
};

class RunJudge {
 public:
  // One console line, CR dropped; returns the priority it is logged at.
  Priority line(std::string_view text);
  // The run's outcome, from its end and the lines it printed.
  Outcome judge(const RunEnd& end) const;
  // What the verdict line adds after the outcome: the item count, the report with the file it
  // is about, the refusal or the signal.
  std::string reason(const RunEnd& end) const;
  const RunFacts& facts() const { return facts_; }

 private:
  bool closing_block_ = false;
  bool ends_in_break_ = false;
  std::string item_;           // the item file being processed
  std::string page_;           // the page last created
  bool page_follows_ = false;  // the line before was the page's beginning, without its name
  std::string rip_;            // the RIP page, once the run makes it
  RunFacts facts_;
};

// The verdict line: the outcome, its reason and the hints, each after "; hint: ".
std::string verdict_text(Outcome outcome, std::string_view reason,
                         const std::vector<std::string>& hints);

const char* outcome_name(Outcome outcome);
// The outcome as one word, for a journal field: complete, refused, broken_off, failed, signalled.
const char* outcome_field(Outcome outcome);
Priority priority_of(Outcome outcome);
// The night's exit status for its worst outcome: 0 complete to 4 ended by a signal.
int exit_status_of(Outcome worst);

// Splits a console's bytes into lines at each LF, every CR dropped; a last line without line
// end is a line too.
class LineSplitter {
 public:
  template <class Emit>
  void feed(std::string_view bytes, Emit emit) {
    for (char c : bytes) {
      if (c == '\n') {
        emit(std::string_view(pending_));
        pending_.clear();
      } else if (c != '\r') {
        pending_ += c;
      }
      open_ = c != '\n';
    }
  }
  template <class Emit>
  void finish(Emit emit) {
    if (open_ && !pending_.empty()) emit(std::string_view(pending_));
    pending_.clear();
    open_ = false;
  }

 private:
  std::string pending_;
  bool open_ = false;
};

}  // namespace bultex
