// The driver: one run, its stages in their fixed order, and the ends of the process.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace bultex {

// The line that a run broken off by the operator ends with.
constexpr std::string_view kBreakLine = "*Break*";

// The end of the line that gives the number of items found.
constexpr std::string_view kCountEnd = " Match(es) found!";

// How a run ended: its exit status, or the stop signal it was ended by.
struct ProgramEnd {
  int exit_status = 0;  // 0 after a complete run, a refusal or a break; 255 after a failure
  int stop_signal = 0;  // not 0: a stop signal ended the run, every file closed already
};

// Runs the stages to their end and says how the run ended; the process goes on. For a run
// within another program (the nightly job's check), which judges the run and ends by the
// signal itself.
ProgramEnd run_to_end(RunState& st);

// Runs the stages and returns the exit status: 0 after a complete run, a refusal or a break,
// 255 after an unhandled failure. A stop signal ends the process by that signal.
int run_program(RunState& st);

}  // namespace bultex
