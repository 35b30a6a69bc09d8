// A look at the board for the hints of one verdict (nightly/hints.h), read as a run reads it:
// BULTEX.CFG and the conference's line found by the program's own lookup, the record by its own
// parse, names through the drive map; nothing is written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/hints.h"
#include "run/dos/disk.h"
#include "run/dos/host_names.h"

namespace bultex {

// What the host says beyond the disk, as a hint needs it.
struct HostLooks {
  // Whether the run's user may make files in a directory (a host path): 0, EROFS or EACCES.
  std::function<int(const std::string& dir)> may_write;
  // The groups of the account of a user, its own group first; nothing without an account.
  std::function<std::optional<std::vector<uint32_t>>(uint32_t user)> account_groups;
  // Whether this process may change its user (root with the capability to).
  std::function<bool()> may_change_users;
};

// code: the conference's three-digit code, empty for a look at BULTEX.CFG alone.
BoardFacts look_at_board(Disk& disk, const DriveMap& drives, std::string_view code,
                         const RunFacts& run, const HostLooks& host);

// The real host's answers; whether a directory may be written as a run of the night sees it: a
// directory mounted read-only is EROFS; a run started as root in a board of another user's acts
// as that user, whose permission bits and groups then decide; anyone else is asked of access(2).
HostLooks night_host_looks();
// The same, but whether a directory may be written is asked of write(dir).
HostLooks host_looks(std::function<int(const std::string& dir)> write);

}  // namespace bultex
