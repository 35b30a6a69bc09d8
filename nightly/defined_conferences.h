// Which conferences BULTEX.CFG defines, and the option value that names each one to a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/files.h"

namespace bultex {

// The codes of the conference lines of BULTEX.CFG in the working directory, each once, in file
// order, found and read as a run finds and reads the file (an ordinary file whose name matches
// without regard to case, through the drive map, by the line rules): the first three characters
// of each line that does not start with ";", where they are three digits. Nothing when there is
// no BULTEX.CFG. A file that cannot be read is the condition the reading meets.
std::optional<std::vector<std::string>> defined_conferences(Files& files);

// The /C= value that selects a three-digit code: the number without its leading zeros, and for
// 000, which no number of up to three digits gives, 1E3 (1000, whose last three digits a run
// keeps).
std::string option_value(std::string_view code);

// A conference named on the command line, as its three-digit code: one to three digits.
std::optional<std::string> code_of_argument(std::string_view argument);

}  // namespace bultex
