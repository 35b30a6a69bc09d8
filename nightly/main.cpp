// The nightly job: every conference of the board, or those named, each a run of the program
// beside this one, judged by what the run says; the night logged and summed up in one exit status.
#include <unistd.h>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/child_run.h"
#include "nightly/defined_conferences.h"
#include "nightly/night_report.h"
#include "nightly/stop_signals.h"
#include "run/break_flag.h"
#include "run/dos/posix_disk.h"
#include "run/failure.h"
#include "run/process_start.h"

namespace bultex {

namespace {

// Exit statuses beyond those of the worst run (0 complete to 4 ended by a signal).
constexpr int kNothingToRun = 5;
constexpr int kUsage = 64;

constexpr std::string_view kUsageText =
    "usage: bultex-nightly [--quiet] [CONFERENCE ...]\n"
    "Runs bultex /C=N for each conference named (one to three digits), or for every conference\n"
    "that BULTEX.CFG in the working directory defines; see bultex-nightly(1).\n";

struct Options {
  bool quiet = false;
  std::vector<std::string> codes;  // the conferences named, as three-digit codes
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
    } else if (std::optional<std::string> code = code_of_argument(arg)) {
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
  return ::getcwd(buffer, sizeof buffer) ? buffer : ".";
}

// The conferences BULTEX.CFG defines, or nothing after telling the night why there are none.
std::optional<std::vector<std::string>> board_conferences(NightReport& night) {
  const std::string where = "BULTEX.CFG in " + working_directory();
  try {
    PosixDisk disk;
    Files files(disk, DriveMap::from_environment());
    std::optional<std::vector<std::string>> codes = defined_conferences(files);
    if (!codes) {
      night.trouble(Priority::err, "no " + where + ": nothing to run");
    } else if (codes->empty()) {
      night.trouble(Priority::err, where + " defines no conference: nothing to run");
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

int night(const Options& options) {
  LogSink log;
  NightReport report(log, options.quiet);
  std::vector<std::string> codes = options.codes;
  if (codes.empty()) {
    std::optional<std::vector<std::string>> defined = board_conferences(report);
    if (!defined) {
      report.summary(stop_signal_received(), 0);
      if (stop_signal_received() != 0) end_by_signal(stop_signal_received());
      return kNothingToRun;
    }
    codes = std::move(*defined);
  }

  const std::string program = program_beside_self("bultex");
  std::size_t done = 0;
  for (const std::string& code : codes) {
    const std::string conference = option_value(code);
    report.begin_run(conference);
    RunJudge judge;
    LineSplitter split;
    const auto line = [&](std::string_view text) { report.console_line(judge.line(text), text); };
    const std::optional<RunEnd> end =
        run_child(program, conference, [&](std::string_view bytes) { split.feed(bytes, line); });
    if (!end) break;  // a stop signal came before the run could start
    split.finish(line);
    report.end_run(judge.judge(*end), judge.reason(*end));
    ++done;
    if (stop_signal_received() != 0) break;
  }
  report.summary(stop_signal_received(), codes.size() - done);
  if (stop_signal_received() != 0) end_by_signal(stop_signal_received());
  if (done == 0) return kNothingToRun;
  return report.all_complete() ? 0 : exit_status_of(report.worst());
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
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    bultex::write_all(1, bultex::kUsageText);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    bultex::write_all(1, "bultex-nightly " BULTEX_VERSION "\n");
    return 0;
  }
  const std::optional<bultex::Options> options = bultex::read_options(argc, argv);
  if (!options) {
    bultex::write_all(2, bultex::kUsageText);
    return bultex::kUsage;
  }
  return bultex::night(*options);
}
