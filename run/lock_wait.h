// Taking a lock that another run may hold, with the console's word on the wait.
#pragma once

#include <string_view>

#include "run/console.h"

namespace bultex {

// The console's word that a run waits for another.
constexpr std::string_view kWaitingLine = "Waiting for another BULTEX run in this directory ...";

// take(wait) takes the lock, or returns false when wait is false and another run holds it. A lock
// another run holds is waited for after the console says so, once; a log that follows the
// console sees why nothing happens.
template <class Take>
void take_lock(Console& console, Take take) {
  if (take(false)) return;
  console.print_line(kWaitingLine);
  console.flush();
  take(true);
}

}  // namespace bultex
