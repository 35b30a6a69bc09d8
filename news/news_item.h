// News item rendering: header block, greeting, body and trailer of every listed item.
#pragma once

namespace bultex {

struct RunState;

// Appends every listed item to the three news files, then closes them and the sorted list.
void render_items(RunState& st);

}  // namespace bultex
