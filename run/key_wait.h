// The "Hit any key" prompt after a failure or a break, where the operator sits at a terminal.
#pragma once

#include "run/console.h"

namespace bultex {

// Only where both the keyboard and the screen are a terminal: the prompt, keys typed ahead
// discarded, one key (Ctrl+C counts as a key), a line end.
void wait_for_key(Console& console);

// Keys typed ahead of a break do not count.
void discard_typed_ahead();

}  // namespace bultex
