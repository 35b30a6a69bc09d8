// The driver: one run, its stages in their fixed order, and the ends of the process.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace bultex {

// The line that a run broken off by the operator ends with.
constexpr std::string_view kBreakLine = "*Break*";

// Runs the stages and returns the exit status: 0 after a complete run, a refusal or a break,
// 255 after an unhandled failure.
int run_program(RunState& st);

}  // namespace bultex
