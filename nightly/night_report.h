// The night as the sysop reads it: each run's console lines, one verdict line per conference and
// a summary, in the log; on standard output a copy as it goes, or with --quiet only the report
// of a bad night.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/log_sink.h"
#include "nightly/verdict.h"

namespace bultex {

inline constexpr std::string_view kNightTag = "bultex-nightly";

class NightReport {
 public:
  NightReport(LogSink& log, bool quiet) : log_(log), quiet_(quiet) {}

  // The runs that follow belong to this conference, named by its /C= value.
  void begin_run(std::string_view conference);
  void console_line(Priority priority, std::string_view text);
  // The verdict line: the outcome, its reason and the hints (verdict_text); items: the count
  // the run printed, for the journal's field.
  void end_run(Outcome outcome, std::string_view reason, const std::vector<std::string>& hints = {},
               std::optional<int> items = std::nullopt);
  // A line of the night's own, such as why nothing was run; it makes the night a bad one.
  void trouble(Priority priority, std::string_view text);
  // The summary line, naming the stop signal that ended the night (0: none) and the conferences
  // that were not run, then note (after "; ") where there is one; then, with --quiet after a bad
  // night, the report on standard output.
  void summary(int stop_signal, std::size_t not_run, std::string_view note = {});

  bool all_complete() const { return !bad_ && runs_ > 0; }
  Outcome worst() const { return worst_; }

 private:
  struct Kept {
    Priority priority;
    std::string tag, conference, text;
  };
  void emit(const LogLine& line);

  LogSink& log_;
  bool quiet_;
  std::string conference_;
  std::string tag_;
  std::vector<Kept> run_lines_;  // the current run's lines, kept for the quiet report
  std::vector<Kept> report_;     // the lines of the runs that were not complete
  std::size_t runs_ = 0;
  std::size_t counts_[5] = {};
  Outcome worst_ = Outcome::complete;
  bool bad_ = false;
};

}  // namespace bultex
