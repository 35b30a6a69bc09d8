// The command line: banner, the /C= option, the conference number and code.
#pragma once

namespace bultex {

struct RunState;

// Prints the banner, reads RunState.command_tail; sets stop_flag and conference_number.
void read_command_line(RunState& st);
// conference_code := last three characters of "000" + the trimmed number form.
void derive_conference_code(RunState& st);

}  // namespace bultex
