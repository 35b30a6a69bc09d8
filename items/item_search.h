// Item discovery: the conference's item files, listed in the match list "MATCH.$$$".
#pragma once

namespace bultex {

struct RunState;

// Writes the match list, sets item_count; sets stop_flag when no item file is usable.
void find_items(RunState& st);

}  // namespace bultex
