// The operator's break and the signals that stop a run. A signal handler only sets a flag; the
// run polls it between statements (and between the blocks of a long read or a stalled console),
// and unwinds from there, so that every temporary is discarded on the way out.
#pragma once

#include <poll.h>

#include <csignal>

namespace bultex {

// The operator's break (Ctrl+C, SIGINT), noticed at a statement boundary.
struct BreakRequest {};

// A signal that stops the run (SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2,
// SIGPWR, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, SIGRTMIN to SIGRTMAX): the run cleans up, restores
// the terminal, then ends by that same signal.
struct StopSignal {
  int number;
};

// The stop signals above, as a set (SIGINT, the break, is not among them).
sigset_t stop_signal_set();

// Installs the handlers of the break and of the stop signals.
void install_break_handler();
// True once the operator has asked for a break.
bool break_requested();
// The stop signal that arrived, or 0.
int stop_signal();
// Raises a pending stop (StopSignal) or break (BreakRequest); a stop goes first.
void take_pending_interrupt();
// True when a break or a stop waits to be taken.
bool interrupt_pending();
// How many stop requests (breaks and stop signals, each arrival counted) have come so far.
int stop_requests();
// Raise or clear the flags (each raise counts as a request; clearing both, none): for tests, and
// for a companion's own handler that runs the program in its process (async-signal-safe).
void set_break_requested(bool requested);
void set_stop_signal(int number);

// While one lives, the break and the stop signals are held back (blocked); they arrive when it
// goes. For steps that must not be cut in half, such as putting the pages in place, and for the
// moment between the last look at the flags and a wait.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // The signal mask before: what a wait opens while it sleeps (ppoll's mask).
  const sigset_t& before() const { return saved_; }

 private:
  sigset_t saved_;
};

// A wait of poll(2)'s kind that no break or stop slips past. The break and the stop signals are
// held back from the look at interrupted() to the wait itself, which opens them as it sleeps
// (ppoll): a signal that comes after the look ends the wait at once instead of being noted just
// before it sleeps. -1 with errno EINTR when interrupted() was true or a signal cut the wait
// short; else the count of ready descriptors, 0 when timeout_ms (negative: no bound) passed.
int poll_unless(bool (*interrupted)(), pollfd* fds, nfds_t count, int timeout_ms);
// For poll_unless: never interrupted (the wait is cut short by a signal all the same).
inline bool never_interrupted() {
  return false;
}

// Ends the process by the stop signal with its default action, without a core file.
[[noreturn]] void end_by_signal(int number);

}  // namespace bultex
