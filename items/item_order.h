// Item ordering: "MATCH.@@@", the match list highest item number first.
#pragma once

#include <string>
#include <vector>

namespace bultex {

struct RunState;

// Orders lines by their columns 4 to 8, highest first, byte by byte; equal keys keep their order.
void sort_by_item_number(std::vector<std::string>& lines);

// Reads "MATCH.$$$", writes "MATCH.@@@" sorted.
void order_items(RunState& st);

}  // namespace bultex
