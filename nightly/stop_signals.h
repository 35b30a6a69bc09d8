// The stop signals of the night: those that stop a run of the program (SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGRTMIN to SIGRTMAX, ...: run/break_flag.h) and SIGINT, its break. Noted, and passed on
// to the running child, so that a night that ends by one leaves no run behind.
#pragma once

#include <sys/types.h>

#include <csignal>

namespace bultex {

// From now on the stop signals are noted and passed on to the child set below.
void pass_on_stop_signals();
// For runs made in this process (the check): a stop signal is also the run's own stop, and
// SIGINT its break (run/break_flag.h), as the child would have taken them.
void stop_runs_in_process();
// The stop signal that arrived, or 0.
int stop_signal_received();
// The child the stop signals go to (0: none). To be set while they are held back (stop_set()).
void set_running_child(pid_t pid);
sigset_t stop_set();
// In a child between fork and exec (async-signal-safe): the stop signals that are passed on, and
// SIGPIPE, back to their default actions, then the stop signals unblocked, so that one that came
// meanwhile ends the child as it would have ended the program.
void default_stop_signals_in_child();

}  // namespace bultex
