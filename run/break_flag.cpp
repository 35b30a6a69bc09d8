#include "run/break_flag.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace bultex {

namespace {

volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_stop = 0;
// The break and the stop signals that arrived, counted however they nest.
std::atomic<int> g_requests{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");

// Every signal whose default action ends the process, but those of a fault in the program itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT: their default stays) and the two
// that are ignored (SIGPIPE, SIGXFSZ), and SIGINT, the break.
constexpr int kFixedStopSignals[] = {SIGTERM, SIGHUP, SIGQUIT,   SIGALRM, SIGXCPU, SIGUSR1,
                                     SIGUSR2, SIGPWR, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT};

// Calls each(number) for every stop signal: the fixed ones, then SIGRTMIN to SIGRTMAX (numbers
// the C library decides at run time).
template <class Each>
void for_each_stop_signal(Each each) {
  for (int number : kFixedStopSignals) each(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) each(number);
}

extern "C" void on_interrupt(int) {
  g_break = 1;
  g_requests.fetch_add(1, std::memory_order_relaxed);
}

extern "C" void on_stop(int number) {
  if (g_stop == 0) g_stop = number;
  g_requests.fetch_add(1, std::memory_order_relaxed);
}

sigset_t held_set() {
  sigset_t set = stop_signal_set();
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for_each_stop_signal([&](int number) { sigaddset(&set, number); });
  return set;
}

void install_break_handler() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns so the flag is seen soon
  action.sa_handler = on_interrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = on_stop;
  for_each_stop_signal([&](int number) {
    // A signal ignored by whoever started the run (nohup's SIGHUP) stays ignored.
    struct sigaction before {};
    if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
    sigaction(number, &action, nullptr);
  });
}

bool break_requested() {
  return g_break != 0;
}

int stop_signal() {
  return g_stop;
}

bool interrupt_pending() {
  return g_stop != 0 || g_break != 0;
}

void take_pending_interrupt() {
  if (g_stop != 0) throw StopSignal{g_stop};
  if (g_break != 0) throw BreakRequest{};
}

int stop_requests() {
  return g_requests.load(std::memory_order_relaxed);
}

void set_break_requested(bool requested) {
  g_break = requested ? 1 : 0;
  if (requested) g_requests.fetch_add(1, std::memory_order_relaxed);
  if (!interrupt_pending()) g_requests.store(0, std::memory_order_relaxed);
}

void set_stop_signal(int number) {
  g_stop = number;
  if (number != 0) g_requests.fetch_add(1, std::memory_order_relaxed);
  if (!interrupt_pending()) g_requests.store(0, std::memory_order_relaxed);
}

HeldSignals::HeldSignals() {
  const sigset_t set = held_set();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

HeldSignals::~HeldSignals() {
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

int poll_unless(bool (*interrupted)(), pollfd* fds, nfds_t count, int timeout_ms) {
  int result = -1;
  int err = EINTR;
  {
    const HeldSignals held;
    if (!interrupted()) {
      const timespec bound{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000};
      result = ::ppoll(fds, count, timeout_ms < 0 ? nullptr : &bound, &held.before());
      err = errno;
    }
  }  // a signal held back since the look arrives here, and is seen by the next look
  errno = err;
  return result;
}

void end_by_signal(int number) {
  // No core file, whatever the signal's default action would write.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  std::signal(number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(number);
  std::signal(number, SIG_DFL);  // not reached: the default action ends the process
  std::_Exit(128 + number);
}

}  // namespace bultex
