// Item ordering: "MATCH.@@@", the match list highest item number first.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace bultex {

struct RunState;

// Orders lines by their columns 4 to 8, highest first, byte by byte; equal keys keep their order.
// lines: every line back to back; ends: where each one ends. Returns the order as line indices.
std::vector<uint32_t> order_by_item_number(std::string_view lines,
                                           const std::vector<uint32_t>& ends);

// Reads "MATCH.$$$", writes "MATCH.@@@" sorted.
void order_items(RunState& st);

}  // namespace bultex
