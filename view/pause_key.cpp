/*
 * Reads one key at the pause and turns it into go on or stop; without a terminal it goes on.
 */
#include "view/pause_key.h"

#include "run/break_flag.h"
#include "run/key_wait.h"

namespace bultex {

bool wait_at_more() {
  const int key = read_one_key();
  if (key == kNoTerminal) return true;
  take_pending_interrupt();
  if (key == kNoKey) return false;
  return !(key == 'a' || key == 'A' || key == 'q' || key == 'Q' || key == 27 || key == 3);
}

}  // namespace bultex
