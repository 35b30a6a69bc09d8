// The R flavour "MAINR.NWS" and the closing block.
#pragma once

#include <string_view>

namespace bultex {

struct RunState;

// The closing block's first line, which tells whoever reads the console that the run worked.
constexpr std::string_view kClosingLine = "Looks like it worked, Thank you for using BULTEX!";

void finish_generation(RunState& st);

}  // namespace bultex
