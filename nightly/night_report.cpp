/*
 * Turns the events of a night into log lines and keeps the totals that decide the summary's
 * priority. For each run begin_run must come first, since it sets the tag and conference the later
 * lines carry; summary comes last, when the counts are final. Each line passes through emit, which
 * chooses between the log and standard output. In quiet mode lines are also kept, and a bad
 * night's are printed at the end.
 */
#include "nightly/night_report.h"

namespace bultex {

void NightReport::emit(const LogLine& line) {
  // With --quiet, standard output carries only the report of a bad night, also where it is the
  // log; a journal stream is the log and takes everything.
  if (!(quiet_ && log_.channel() == Channel::standard_output)) log_.write(line);
  // Skipped where the log is standard output itself, or each line would appear there twice.
  if (!quiet_ && !log_.is_standard_output()) write_all(1, plain_form(line));
}

void NightReport::begin_run(std::string_view conference) {
  conference_ = conference;
  tag_ = "bultex/" + conference_;
  run_lines_.clear();
}

void NightReport::console_line(Priority priority, std::string_view text) {
  emit({priority, tag_, conference_, text});
  // Held until end_run knows the outcome; the next begin_run drops the lines of a complete run.
  if (quiet_) run_lines_.push_back({priority, tag_, conference_, std::string(text)});
}

void NightReport::end_run(Outcome outcome, std::string_view reason,
                          const std::vector<std::string>& hints, std::optional<int> items) {
  const std::string text = verdict_text(outcome, reason, hints);
  emit({priority_of(outcome), tag_, conference_, text, outcome_field(outcome), items});
  ++runs_;
  ++counts_[static_cast<int>(outcome)];
  // Relies on Outcome being declared from best to worst.
  if (outcome > worst_) worst_ = outcome;
  if (outcome == Outcome::complete) return;
  bad_ = true;
  if (!quiet_) return;
  for (Kept& kept : run_lines_) report_.push_back(std::move(kept));
  report_.push_back({priority_of(outcome), tag_, conference_, text});
}

void NightReport::trouble(Priority priority, std::string_view text) {
  bad_ = true;
  emit({priority, kNightTag, {}, text});
  if (quiet_) report_.push_back({priority, std::string(kNightTag), {}, std::string(text)});
}

void NightReport::summary(int stop_signal, std::size_t not_run, std::string_view note) {
  std::string text = std::to_string(runs_) + (runs_ == 1 ? " conference run" : " conferences run");
  const char* separator = ": ";
  for (int o = 0; o < 5; ++o) {
    if (counts_[o] == 0) continue;
    text += separator + std::to_string(counts_[o]) + " " + outcome_name(static_cast<Outcome>(o));
    separator = ", ";
  }
  if (stop_signal != 0) {
    text += "; stopped by " + signal_name(stop_signal);
    bad_ = true;
  }
  if (not_run > 0) text += ", " + std::to_string(not_run) + " not run";
  if (!note.empty()) {
    text += "; ";
    text += note;
  }
  if (runs_ == 0) bad_ = true;
  // A stop signal or a night without runs is an error even if no run failed; lesser trouble is a
  // warning.
  const Priority priority = !bad_ ? Priority::info
                            : worst_ >= Outcome::failed || stop_signal != 0 || runs_ == 0
                                ? Priority::err
                                : Priority::warning;
  emit({priority, kNightTag, {}, text});
  // A journal stream already got every line through emit, so the report would repeat them.
  if (!quiet_ || !bad_ || log_.channel() == Channel::journal_stream) return;
  report_.push_back({priority, std::string(kNightTag), {}, text});
  for (const Kept& kept : report_)
    write_all(1, plain_form({kept.priority, kept.tag, kept.conference, kept.text}));
}

}  // namespace bultex
