#include "nightly/stop_signals.h"

#include <signal.h>
#include <cerrno>

#include "run/break_flag.h"

namespace bultex {

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile pid_t g_child = 0;
volatile std::sig_atomic_t g_in_process = 0;
// The signals that have the handler below; the others are left as the night was started with
// them (ignored, say), in the night and in its runs alike.
bool g_passed_on[NSIG] = {};

void on_stop_signal(int number) {
  const int saved = errno;
  if (g_stop == 0) g_stop = number;
  if (g_child > 0) ::kill(g_child, number);
  if (g_in_process != 0) {
    if (number == SIGINT) {
      set_break_requested(true);
    } else if (stop_signal() == 0) {
      set_stop_signal(number);
    }
  }
  errno = saved;
}

}  // namespace

sigset_t stop_set() {
  sigset_t set = stop_signal_set();
  sigaddset(&set, SIGINT);
  return set;
}

void pass_on_stop_signals() {
  // Without SA_RESTART: a write that waits for a reader who takes nothing (a stalled journal) is
  // cut short by the signal, and the night can end.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigfillset(&action.sa_mask);
  const sigset_t set = stop_set();
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&set, s) != 1) continue;
    // A signal ignored by whoever started the night (nohup's SIGHUP) stays ignored, as in a run.
    struct sigaction before {};
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (::sigaction(s, &action, nullptr) == 0) g_passed_on[s] = true;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a reader of the night's output that has gone ends nothing
}

void stop_runs_in_process() {
  g_in_process = 1;
}

int stop_signal_received() {
  return g_stop;
}

void set_running_child(pid_t pid) {
  g_child = pid;
}

void default_stop_signals_in_child() {
  for (int s = 1; s < NSIG; ++s) {
    if (g_passed_on[s]) ::signal(s, SIG_DFL);
  }
  ::signal(SIGPIPE, SIG_DFL);
  const sigset_t set = stop_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace bultex
