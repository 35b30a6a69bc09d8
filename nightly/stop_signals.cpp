#include "nightly/stop_signals.h"

#include <signal.h>
#include <cerrno>

namespace bultex {

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile pid_t g_child = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

void on_stop_signal(int number) {
  const int saved = errno;
  if (g_stop == 0) g_stop = number;
  if (g_child > 0) ::kill(g_child, number);
  errno = saved;
}

}  // namespace

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

void pass_on_stop_signals() {
  // Without SA_RESTART: a write that waits for a reader who takes nothing (a stalled journal) is
  // cut short by the signal, and the night can end.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigfillset(&action.sa_mask);
  for (int s : kStopSignals) ::sigaction(s, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a reader of the night's output that has gone ends nothing
}

int stop_signal_received() {
  return g_stop;
}

void set_running_child(pid_t pid) {
  g_child = pid;
}

void default_stop_signals_in_child() {
  for (int s : kStopSignals) ::signal(s, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  const sigset_t set = stop_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace bultex
