// The R flavour "MAINR.NWS" and the closing block.
#pragma once

#include <string_view>

namespace bultex {

struct RunState;

// The closing block's first line, which tells whoever reads the console that the run worked.
constexpr std::string_view kClosingLine = "Looks like it worked, Thank you for using BULTEX!";

// The line before the RIP page is made (its name follows), and those that say it is not.
constexpr std::string_view kCreatingRipPage = "Creating that Rip Flavor .. ";
constexpr std::string_view kNoLeadIn = "HEADR.RIP not found, Sorry, cannot produce RIP Version!";
constexpr std::string_view kNoMainC = "MAINC.NWS not found, Sorry, cannot produce RIP Version!";

void finish_generation(RunState& st);

}  // namespace bultex
