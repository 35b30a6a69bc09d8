/*
 * Turns a run's console lines and the way its process ended into an outcome, a reason and the
 * facts behind them. RunJudge::line() takes the lines one at a time, in the order they were
 * printed, and remembers which item or page is in work; when a failure report comes, its label
 * picks one of those names for facts_. judge() and reason() only read that state, so their answer
 * is final once the last line has been fed. The functions after them turn an outcome into words, a
 * log priority and an exit status.
 */
#include "nightly/verdict.h"

#include <csignal>
#include <cstring>

#include "news/news_files.h"
#include "news/news_item.h"
#include "news/rip_flavour.h"
#include "run/failure.h"
#include "run/lock_wait.h"
#include "run/run_program.h"

namespace bultex {

namespace {

// The program lines of the item being processed: from its opening to its close.
constexpr int kFirstItemLine = 12520;
// Both ends of the item range count as inside it; 12500 and 12590 lie outside, so the three cases
// in line() cannot overlap.
constexpr int kLastItemLine = 12580;
constexpr int kPagesLine = 12500;
constexpr int kFinishLine = 12590;

// The count line's number: " 40  Match(es) found!" => 40.
std::optional<int> count_of(std::string_view line) {
  if (!line.ends_with(kCountEnd)) return std::nullopt;
  line.remove_suffix(kCountEnd.size());
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  // Measured after the blanks are gone: at most six digits keep n at 999999 or below, so the int
  // cannot overflow.
  if (line.empty() || line.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The result is a view into the caller's characters and is valid only as long as they are.
std::string_view without_line_ends(std::string_view report) {
  while (!report.empty() && (report.front() == '\r' || report.front() == '\n'))
    report.remove_prefix(1);
  while (!report.empty() && (report.back() == '\r' || report.back() == '\n'))
    report.remove_suffix(1);
  return report;
}

}  // namespace

std::string signal_name(int number) {
  // The real-time signals by their place from either end of the range (their numbers are the C
  // library's), SIGIO by the name the manual pages use rather than its twin SIGPOLL.
  if (number == SIGRTMIN) return "SIGRTMIN";
  if (number == SIGRTMAX) return "SIGRTMAX";
  if (number > SIGRTMIN && number < SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(number - SIGRTMIN);
  if (number == SIGIO) return "SIGIO";
  // The C library gives the name without its "SIG" ("TERM"), and null for a number it has no name
  // for.
  const char* abbrev = sigabbrev_np(number);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(number);
}

// Reads a condition and a label out of the line, then rebuilds the whole report from the two and
// compares. The comparison decides: a line that merely looks like a report, with a blank too many
// or its end cut off, is turned down there.
std::optional<ReportOf> failure_report_of(std::string_view line) {
  constexpr std::string_view kInLine = " in line ";
  const std::size_t at = line.find(kInLine);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view text = line.substr(0, at);
  int condition = 0;
  // The lowest number with this text wins, so a condition that shares its text with a lower one
  // comes back as the lower: 200 is read as 1. 0 means none was found.
  for (int n = 1; n < 256 && condition == 0; ++n)
    if (text == condition_text(n)) condition = n;
  if (condition == 0) return std::nullopt;
  int label = 0;
  std::size_t i = at + kInLine.size();
  // The bound is looked at before each digit, so label ends at 999999 at most; digits left over
  // are not skipped but left to the comparison.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && label < 100000; ++i)
    label = label * 10 + (line[i] - '0');
  // The report built here is a temporary that lives to the end of the whole condition, long enough
  // for the view of its text to be compared.
  if (i == at + kInLine.size() ||
      line != without_line_ends(failure_report(condition, label).text()))
    return std::nullopt;
  return ReportOf{condition, label};
}

Priority RunJudge::line(std::string_view text) {
  // Set anew by each line, not collected: a line after the mark, even an empty one, takes it back,
  // so only a console that ends in it counts as broken off.
  ends_in_break_ = text.ends_with(kBreakLine);
  // Taken and cleared before anything else, so that the wait for a page's name lasts for exactly
  // one line.
  const bool page_named = page_follows_;
  page_follows_ = false;
  // Stays set once seen, since more lines, such as the credits, may follow the closing line.
  if (text == kClosingLine) closing_block_ = true;
  if (!text.empty()) facts_.last_line = text;
  if (text.starts_with(kProcessingItem) && text.ends_with(kProcessingEnd)) {
    // "Processing MSG00002.003 ..." leaves "MSG00002.003".
    item_ = text.substr(kProcessingItem.size(),
                        text.size() - kProcessingItem.size() - kProcessingEnd.size());
  } else if (page_named) {
    page_ = text;
  } else if (text.starts_with(kCreatingPage)) {
    // The name on the line, or, where it would not fit there, on the next.
    page_ = text.substr(kCreatingPage.size());
    page_follows_ = page_.empty();
  } else if (text.starts_with(kCreatingRipPage)) {
    rip_ = text.substr(kCreatingRipPage.size());
  } else if (const std::optional<int> count = count_of(text)) {
    facts_.items = count;
  } else if (text == kWaitingLine) {
    facts_.waited = true;
  } else if (text == kNoLeadIn) {
    facts_.no_lead_in = true;
  } else if (text == kNoMainC) {
    facts_.no_c_page = true;
  }
  const std::optional<ReportOf> report = failure_report_of(text);
  if (!report) return Priority::info;
  // A later report replaces an earlier one together with its file; the clear() below keeps the
  // earlier file's name from staying beside it.
  facts_.report = text;
  facts_.reported = *report;
  // The file the run was at: the item for the program lines of one item, the page being made for
  // the pages' line, the RIP page once it is being made.
  const int label = report->label;
  if (label >= kFirstItemLine && label <= kLastItemLine) {
    facts_.file = item_;
  } else if (label == kPagesLine) {
    facts_.file = page_;
  } else if (label == kFinishLine) {
    // Still empty if the run failed before it announced the RIP page; the reason then names no
    // file.
    facts_.file = rip_;
  } else {
    facts_.file.clear();
  }
  return Priority::err;
}

// The order of the tests matters: a run ended by a signal may still have exit_status 0, and a
// closing block already printed does not make up for a signal, a bad status or a break after it.
Outcome RunJudge::judge(const RunEnd& end) const {
  if (end.signal != 0) return Outcome::signalled;
  if (!end.start_error.empty() || end.exit_status != 0) return Outcome::failed;
  if (ends_in_break_) return Outcome::broken_off;
  return closing_block_ ? Outcome::complete : Outcome::refused;
}

std::string RunJudge::reason(const RunEnd& end) const {
  switch (judge(end)) {
    case Outcome::complete:
      if (!facts_.items) return {};
      return std::to_string(*facts_.items) + (*facts_.items == 1 ? " item" : " items");
    case Outcome::broken_off:
      return {};
    case Outcome::refused:
      return facts_.last_line.empty() ? "it printed nothing" : facts_.last_line;
    case Outcome::failed: {
      // Returned alone: a program that never started has no exit status to tell.
      if (!end.start_error.empty()) return end.start_error;
      std::string text = "exit status " + std::to_string(end.exit_status);
      if (facts_.report.empty()) return text;
      text += ", ";
      // With a file the whole reads "exit status 255, MSG00002.003: " and then the report's line.
      if (!facts_.file.empty()) text += facts_.file + ": ";
      return text + facts_.report;
    }
    case Outcome::signalled:
      return signal_name(end.signal);
  }
  return {};
}

std::string verdict_text(Outcome outcome, std::string_view reason,
                         const std::vector<std::string>& hints) {
  // An empty reason leaves out the colon too: "broken off" alone, but "complete: 40 items".
  std::string text = outcome_name(outcome);
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  for (const std::string& hint : hints) {
    text += "; hint: ";
    text += hint;
  }
  return text;
}

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::complete:
      return "complete";
    case Outcome::refused:
      return "refused";
    case Outcome::broken_off:
      return "broken off";
    case Outcome::failed:
      return "failed";
    case Outcome::signalled:
      return "ended by a signal";
  }
  return "";
}

const char* outcome_field(Outcome outcome) {
  switch (outcome) {
    case Outcome::complete:
      return "complete";
    case Outcome::refused:
      return "refused";
    case Outcome::broken_off:
      return "broken_off";
    case Outcome::failed:
      return "failed";
    case Outcome::signalled:
      return "signalled";
  }
  return "";
}

Priority priority_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::complete:
      return Priority::info;
    case Outcome::refused:
    case Outcome::broken_off:
      return Priority::warning;
    case Outcome::failed:
    case Outcome::signalled:
      return Priority::err;
  }
  return Priority::err;
}

int exit_status_of(Outcome worst) {
  // The status is the enumerator's position in Outcome, so reordering them or putting a new one in
  // between changes the night's exit status.
  return static_cast<int>(worst);
}

}  // namespace bultex
