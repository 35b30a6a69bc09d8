// What a run of the program says about itself: its console, line by line, and how it ended.
#pragma once

#include <string>
#include <string_view>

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

// True for the line of a failure report: a condition's text, the program line label and the
// place, exactly as the program writes them.
bool is_failure_report(std::string_view line);

class RunJudge {
 public:
  // One console line, CR dropped; returns the priority it is logged at.
  Priority line(std::string_view text);
  // The run's outcome, from its end and the lines it printed.
  Outcome judge(const RunEnd& end) const;
  // What the verdict line adds after the outcome: the report, the refusal or the signal.
  std::string reason(const RunEnd& end) const;

 private:
  bool closing_block_ = false;
  std::string last_line_;  // the last console line that was not empty
  std::string report_;     // the failure report, when one was printed
  bool ends_in_break_ = false;
};

const char* outcome_name(Outcome outcome);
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
