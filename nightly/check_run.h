// One run of the program as the check makes it: in this process, its own stages on the check's
// disk (nightly/check_disk.h), so that it reads the board as the night's run would and writes
// nothing. Its console and its end are what the night's run would give.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nightly/check_disk.h"
#include "nightly/verdict.h"
#include "run/dos/host_names.h"

namespace bultex {

// Of each file a check's runs write, the bytes its disk keeps: a run reads back what it parses,
// its work files (MATCH.$$$ and MATCH.@@@, at most 32,767 lines of 14 bytes: under 460 KiB), and
// only copies the pages it makes (MAINC.NWS into MAINR.NWS); a check judges by what the run
// prints. The pages of a board of 32,767 items then cost the check a few megabytes, not hundreds.
inline constexpr uint64_t kCheckKeptBytes = 512 << 10;
static_assert(kCheckKeptBytes >= 32767 * 14, "the work files of the largest conference are kept");

// Runs /C=argument on disk; console gets the run's bytes once it has ended. Nothing is run, and
// nothing returned, once a stop signal has arrived. A stop signal during the run ends it as it
// ends a run of the night: signal set in the RunEnd.
std::optional<RunEnd> check_run(CheckDisk& disk, const DriveMap& drives,
                                const std::string& argument,
                                const std::function<void(std::string_view)>& console);

}  // namespace bultex
