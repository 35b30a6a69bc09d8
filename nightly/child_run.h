// One run of the program as a child process: its console read through a pipe as it arrives, the
// stop signals of the night passed on to it (nightly/stop_signals.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nightly/verdict.h"

namespace bultex {

// Runs program with one argument, standard input /dev/null, standard output and standard error
// one pipe whose bytes go to console as they arrive; returns when the child has ended. Nothing
// is started, and nothing returned, once a stop signal has arrived.
std::optional<RunEnd> run_child(const std::string& program, const std::string& argument,
                                const std::function<void(std::string_view)>& console);

// The program beside this one: the directory of /proc/self/exe, then name.
std::string program_beside_self(std::string_view name);

}  // namespace bultex
