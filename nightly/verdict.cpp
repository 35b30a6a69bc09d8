#include "nightly/verdict.h"

#include <csignal>
#include <cstring>

#include "news/rip_flavour.h"
#include "run/failure.h"
#include "run/run_program.h"

namespace bultex {

namespace {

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
  const char* abbrev = sigabbrev_np(number);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(number);
}

bool is_failure_report(std::string_view line) {
  constexpr std::string_view kInLine = " in line ";
  const std::size_t at = line.find(kInLine);
  if (at == std::string_view::npos) return false;
  const std::string_view text = line.substr(0, at);
  int condition = 0;
  for (int n = 1; n < 256 && condition == 0; ++n)
    if (text == condition_text(n)) condition = n;
  if (condition == 0) return false;
  int label = 0;
  std::size_t i = at + kInLine.size();
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && label < 100000; ++i)
    label = label * 10 + (line[i] - '0');
  return i > at + kInLine.size() &&
         line == without_line_ends(failure_report(condition, label).text());
}

Priority RunJudge::line(std::string_view text) {
  ends_in_break_ = text.ends_with(kBreakLine);
  if (text == kClosingLine) closing_block_ = true;
  if (!text.empty()) last_line_ = text;
  if (!is_failure_report(text)) return Priority::info;
  report_ = text;
  return Priority::err;
}

Outcome RunJudge::judge(const RunEnd& end) const {
  if (end.signal != 0) return Outcome::signalled;
  if (!end.start_error.empty() || end.exit_status != 0) return Outcome::failed;
  if (ends_in_break_) return Outcome::broken_off;
  return closing_block_ ? Outcome::complete : Outcome::refused;
}

std::string RunJudge::reason(const RunEnd& end) const {
  switch (judge(end)) {
    case Outcome::complete:
    case Outcome::broken_off:
      return {};
    case Outcome::refused:
      return last_line_.empty() ? "it printed nothing" : last_line_;
    case Outcome::failed:
      if (!end.start_error.empty()) return end.start_error;
      return "exit status " + std::to_string(end.exit_status) +
             (report_.empty() ? std::string() : ", " + report_);
    case Outcome::signalled:
      return signal_name(end.signal);
  }
  return {};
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
  return static_cast<int>(worst);
}

}  // namespace bultex
