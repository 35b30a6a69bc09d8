// Finding the conference's line in BULTEX.CFG.
#pragma once

namespace bultex {

struct RunState;

// Sets stop_flag (after printing the complaint) when BULTEX.CFG is not an ordinary file here.
void check_config_exists(RunState& st);
// Sets stop_flag when the conference's line is found and leaves it in RunState.line. The
// configuration file stays open to the end of the run.
void find_conference_line(RunState& st);

}  // namespace bultex
