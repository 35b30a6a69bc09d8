#include "nightly/check_run.h"

#include <new>

#include "nightly/stop_signals.h"
#include "run/failure.h"
#include "run/run_program.h"

namespace bultex {

std::optional<RunEnd> check_run(CheckDisk& disk, const DriveMap& drives,
                                const std::string& argument,
                                const std::function<void(std::string_view)>& console) {
  if (stop_signal_received() != 0) return std::nullopt;
  RunEnd end;
  std::string printed;
  try {
    Files files(disk, drives);
    Console run_console(-1);  // kept, as a pipe nobody reads yet would not be
    RunState st(run_console, files);
    st.command_tail = "/C=" + argument;
    const ProgramEnd ended = run_to_end(st);
    end.exit_status = ended.exit_status;
    end.signal = ended.stop_signal;
    printed = run_console.captured();
  } catch (const std::bad_alloc&) {
    // As the program's own entry: memory ran out before the run could start.
    printed = std::string(failure_report(kOutOfStringSpace, 20).text());
    end.exit_status = 255;
  }
  console(printed);
  return end;
}

}  // namespace bultex
