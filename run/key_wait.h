// The "Hit any key" prompt after a failure or a break, where the operator sits at a terminal.
#pragma once

#include "run/console.h"

namespace bultex {

// Only where both the keyboard and the screen are a terminal: the prompt, keys typed ahead
// discarded, one key (Ctrl+C counts as a key), a line end.
void wait_for_key(Console& console);

// Keys typed ahead of a break do not count.
void discard_typed_ahead();

// What read_one_key gives where standard input is no terminal, and where no key came.
constexpr int kNoTerminal = -2;
constexpr int kNoKey = -1;
// One key from the terminal at standard input, nothing echoed and Ctrl+C a key too, keys typed
// ahead discarded, the terminal put back as it was after: the key (0 to 255); kNoKey where a
// stop signal ended the wait (whenever it came, also just before the wait began) or the
// terminal went away; kNoTerminal, and nothing done, where standard input is none.
int read_one_key();

}  // namespace bultex
