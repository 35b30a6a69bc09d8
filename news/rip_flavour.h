// The R flavour "MAINR.NWS" and the closing block.
#pragma once

namespace bultex {

struct RunState;

void finish_generation(RunState& st);

}  // namespace bultex
