// One run of the program as the check makes it: in this process, its own stages on the check's
// read-through disk (nightly/read_through_disk.h), so that it reads the board as the night's run
// would and writes nothing. Its console and its end are what the night's run would give.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nightly/read_through_disk.h"
#include "nightly/verdict.h"
#include "run/dos/host_names.h"

namespace bultex {

// Runs /C=argument on disk; console gets the run's bytes once it has ended. Nothing is run, and
// nothing returned, once a stop signal has arrived. A stop signal during the run ends it as it
// ends a run of the night: signal set in the RunEnd.
std::optional<RunEnd> check_run(ReadThroughDisk& disk, const DriveMap& drives,
                                const std::string& argument,
                                const std::function<void(std::string_view)>& console);

}  // namespace bultex
