// The nightly job: every conference of the board, or those named, each a run of the program
// beside this one, judged by what the run says; the night logged and summed up in one exit status.
// With --check, the same night made in this process on a disk that writes nothing.
#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/board_look.h"
#include "nightly/check_disk.h"
#include "nightly/check_run.h"
#include "nightly/child_run.h"
#include "nightly/defined_conferences.h"
#include "nightly/night_report.h"
#include "nightly/posix_probe.h"
#include "nightly/stop_signals.h"
#include "run/break_flag.h"
#include "run/dos/posix_disk.h"
#include "run/dos/posix_host.h"
#include "run/failure.h"
#include "run/process_start.h"

namespace bultex {

namespace {

// Exit statuses beyond those of the worst run (0 complete to 4 ended by a signal).
constexpr int kNothingToRun = 5;
constexpr int kUsage = 64;

constexpr std::string_view kUsageText =
    "usage: bultex-nightly [-C DIR] [--check] [--quiet] [--] [CONFERENCE ...]\n"
    "Runs bultex /C=N for each conference named (one to three digits), or for every conference\n"
    "that BULTEX.CFG in the working directory (or DIR) defines; with --check, tells what the\n"
    "night would do and writes nothing. See bultex-nightly(1).\n";

struct Options {
  bool quiet = false;
  bool check = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> directories;  // -C, each from the one before
  std::vector<std::string> codes;        // the conferences named, as three-digit codes, each once
};

// The options, or nothing after saying on standard error what is wrong.
std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool option = !options_end && arg.size() > 1 && arg.front() == '-';
    if (option && arg == "--") {
      options_end = true;
    } else if (option && (arg == "--quiet" || arg == "-q")) {
      options.quiet = true;
    } else if (option && arg == "--check") {
      options.check = true;
    } else if (option && (arg == "--help" || arg == "-h")) {
      options.help = true;
    } else if (option && arg == "--version") {
      options.version = true;
    } else if (option && arg == "-C") {
      if (i + 1 == argc) {
        write_all(2, "bultex-nightly: -C needs a directory\n");
        return std::nullopt;
      }
      options.directories.emplace_back(argv[++i]);
    } else if (option && arg.starts_with("-C")) {
      options.directories.emplace_back(arg.substr(2));
    } else if (std::optional<std::string> code = code_of_argument(arg)) {
      // 1 and 001 are one conference: run once, where first named.
      if (std::find(options.codes.begin(), options.codes.end(), *code) == options.codes.end())
        options.codes.push_back(*code);
    } else {
      write_all(2, "bultex-nightly: not an option or a conference: " + std::string(arg) + "\n");
      return std::nullopt;
    }
  }
  return options;
}

std::string working_directory() {
  char buffer[4096];
  // getcwd gives null when it fails, for example on a path too long for the buffer; the messages
  // then name ".".
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// The conferences BULTEX.CFG defines, or nothing after telling the night why there are none.
std::optional<std::vector<std::string>> board_conferences(NightReport& night, Disk& disk,
                                                          const DriveMap& drives,
                                                          const HostLooks& host) {
  const std::string where = "BULTEX.CFG in " + working_directory();
  try {
    Files files(disk, drives);
    std::optional<std::vector<std::string>> codes = defined_conferences(files);
    files.close_all();
    if (!codes) {
      night.trouble(Priority::err, "no " + where + ": nothing to run");
    } else if (codes->empty()) {
      std::string text = where + " defines no conference: nothing to run";
      const std::optional<std::string> hint =
          hint_for_no_conference(look_at_board(disk, drives, {}, {}, host));
      if (hint) text += "; hint: " + *hint;
      night.trouble(Priority::err, text);
      codes.reset();
    }
    return codes;
  } catch (const Condition& condition) {
    night.trouble(Priority::err, where + " cannot be read (" + condition_text(condition.number) +
                                     "): nothing to run");
  } catch (const std::bad_alloc&) {
    night.trouble(Priority::err, where + " cannot be read (out of memory): nothing to run");
  }
  return std::nullopt;
}

// How one conference is run: its /C= value, its console's bytes as they come; nothing once a
// stop signal has come.
using Runner = std::function<std::optional<RunEnd>(const std::string& conference,
                                                   const std::function<void(std::string_view)>&)>;

// The night, or the check of it: the conferences, each run, judged, hinted at and logged, then
// the summary (with note after it) and the exit status.
int run_night(const Options& options, LogSink& log, Disk& board, const DriveMap& drives,
              const Runner& run, const HostLooks& host,
              const std::function<std::vector<std::string>()>& run_notes,
              const std::function<std::string()>& summary_note) {
  NightReport report(log, options.quiet);
  std::vector<std::string> codes = options.codes;
  if (codes.empty()) {
    std::optional<std::vector<std::string>> defined =
        board_conferences(report, board, drives, host);
    if (!defined) {
      report.summary(stop_signal_received(), 0, summary_note());
      if (stop_signal_received() != 0) end_by_signal(stop_signal_received());
      return kNothingToRun;
    }
    codes = std::move(*defined);
  }

  std::size_t done = 0;
  for (const std::string& code : codes) {
    const std::string conference = option_value(code);
    report.begin_run(conference);
    RunJudge judge;
    LineSplitter split;
    const auto line = [&](std::string_view text) { report.console_line(judge.line(text), text); };
    const std::optional<RunEnd> end =
        run(conference, [&](std::string_view bytes) { split.feed(bytes, line); });
    if (!end) break;  // a stop signal came before the run could start
    split.finish(line);
    const Outcome outcome = judge.judge(*end);
    std::vector<std::string> hints;
    if (stop_signal_received() == 0) {
      try {
        hints = hints_for(outcome, judge.facts(),
                          look_at_board(board, drives, code, judge.facts(), host));
      } catch (const std::bad_alloc&) {
      }
    }
    for (std::string& note : run_notes()) hints.push_back(std::move(note));
    report.end_run(outcome, judge.reason(*end), hints, judge.facts().items);
    ++done;
    if (stop_signal_received() != 0) break;
  }
  report.summary(stop_signal_received(), codes.size() - done, summary_note());
  if (stop_signal_received() != 0) end_by_signal(stop_signal_received());
  if (done == 0) return kNothingToRun;
  return report.all_complete() ? 0 : exit_status_of(report.worst());
}

int night(const Options& options) {
  LogSink log;
  const DriveMap drives = DriveMap::from_environment();
  const std::string program = program_beside_self("bultex");
  PosixDisk board(drives.defined_roots());
  return run_night(
      options, log, board, drives,
      [&](const std::string& conference, const std::function<void(std::string_view)>& console) {
        return run_child(program, conference, console);
      },
      night_host_looks(), [] { return std::vector<std::string>(); }, [] { return std::string(); });
}

std::string user_name() {
  const uid_t uid = ::geteuid();
  const passwd* account = ::getpwuid(uid);
  return account ? account->pw_name : "uid " + std::to_string(uid);
}

int check(const Options& options) {
  stop_runs_in_process();
  LogSink log(false);  // a check is no night: the journal and the system log get none of it
  const std::string caller = user_name();
  const DriveMap drives = DriveMap::from_environment();
  PosixHost real;
  PosixProbe probe;
  CheckDisk disk(real, probe, kCheckKeptBytes, drives.defined_roots());
  const HostLooks host =
      host_looks([&](const std::string& dir) { return probe.may_change_entries(dir); });
  return run_night(
      options, log, disk, drives,
      [&](const std::string& conference, const std::function<void(std::string_view)>& console) {
        return check_run(disk, drives, conference, console);
      },
      host,
      [&] {
        std::vector<std::string> notes;
        for (const std::string& lock : disk.take_waits())
          notes.push_back("the night would wait here until another run let go of " + lock +
                          " (the check does not wait)");
        return notes;
      },
      [&] {
        std::string note = "checked in the caller's environment (user " + caller +
                           ", its BULTEX_DRIVE_ variables), nothing written";
        if (!probe.sees_locks()) note += ", other runs' locks unseen (no /proc/locks)";
        return note;
      });
}

}  // namespace

}  // namespace bultex

int main(int argc, char** argv) {
  if (const int err = bultex::start_process(); err != 0) {
    bultex::write_all(2, std::string("bultex-nightly: cannot give up the rights of a privileged "
                                     "start: ") +
                             std::strerror(err) + "\n");
    return bultex::kNothingToRun;
  }
  bultex::pass_on_stop_signals();
  const std::optional<bultex::Options> options = bultex::read_options(argc, argv);
  if (!options) {
    bultex::write_all(2, bultex::kUsageText);
    return bultex::kUsage;
  }
  if (options->help) {
    bultex::write_all(1, bultex::kUsageText);
    return 0;
  }
  if (options->version) {
    bultex::write_all(1, "bultex-nightly " BULTEX_VERSION "\n");
    return 0;
  }
  for (const std::string& dir : options->directories) {
    if (::chdir(dir.c_str()) != 0) {
      bultex::write_all(2, "bultex-nightly: -C " + dir + ": " + std::strerror(errno) + "\n");
      bultex::write_all(2, bultex::kUsageText);
      return bultex::kUsage;
    }
  }
  return options->check ? bultex::check(*options) : bultex::night(*options);
}
