// A look at the board for the hints of one verdict (nightly/hints.h), read as a run reads it:
// BULTEX.CFG and the conference's line found by the program's own lookup, the record by its own
// parse, names through the drive map; nothing is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "nightly/hints.h"
#include "run/dos/disk.h"
#include "run/dos/host_names.h"

namespace bultex {

// Whether the run's user may make files in a directory (a host path): 0, EROFS or EACCES.
using DirectoryWrite = std::function<int(const std::string& dir)>;

// code: the conference's three-digit code, empty for a look at BULTEX.CFG alone.
BoardFacts look_at_board(Disk& disk, const DriveMap& drives, std::string_view code,
                         const RunFacts& run, const DirectoryWrite& may_write);

// The real host's answer for a run of the night: a directory mounted read-only is EROFS; a run
// started as root in a board of another user's acts as that user, whose permission bits and
// groups then decide; anyone else is asked of access(2).
int night_may_write(const std::string& dir);

}  // namespace bultex
