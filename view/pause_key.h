// The real pause of a terminal at "-- more --".
#pragma once

namespace bultex {

// One key from the terminal at standard input, nothing echoed, keys typed ahead discarded. False
// when the key asks to stop: A (the pages' own "[A] to Abort News"), Q, Esc or Ctrl+C. A stop
// signal that comes meanwhile ends the wait with the terminal as it was, and is taken then
// (StopSignal).
bool wait_at_more();

}  // namespace bultex
