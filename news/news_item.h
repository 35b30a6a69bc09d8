// News item rendering: header block, greeting, body and trailer of every listed item.
#pragma once

#include <string_view>

#include "run/text.h"

namespace bultex {

struct RunState;

// The double rule under each header of the G and C flavours: 68 of the PC character set's double
// horizontal line (byte 0xCD).
extern const Text kDoubleRule;

// The console line of each item as it is processed: the prefix, the item file's name, the end.
constexpr std::string_view kProcessingItem = "Processing ";
constexpr std::string_view kProcessingEnd = " ...";

// Appends every listed item to the three news files, then closes them and the sorted list.
void render_items(RunState& st);

}  // namespace bultex
