#include "run/break_flag.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <vector>

namespace bultex {
namespace {

// Every signal whose default ends the process is taken as a stop, but the fault signals (their
// default stays, so that a fault is not dressed up as a stop) and SIGPIPE and SIGXFSZ (ignored by
// the process entry).
TEST(StopSignals, EveryEndingSignalIsAStopButTheFaults) {
  const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
  std::vector<struct sigaction> before(std::size(faults));
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    ASSERT_EQ(sigaction(faults[i], nullptr, &before[i]), 0);
  }
  install_break_handler();
  std::vector<int> stops = {SIGTERM, SIGHUP, SIGQUIT,   SIGALRM, SIGXCPU, SIGUSR1,
                            SIGUSR2, SIGPWR, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT};
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) stops.push_back(number);
  for (int number : stops) {
    set_stop_signal(0);
    std::raise(number);
    EXPECT_EQ(stop_signal(), number) << "signal " << number;
  }
  set_stop_signal(0);
  // Left as they were (the default, or a sanitizer's own report of a fault).
  for (std::size_t i = 0; i < std::size(faults); ++i) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(faults[i], nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, before[i].sa_handler) << "signal " << faults[i];
  }
}

TEST(StopSignals, HeldBackWhileAStepMustNotBeCut) {
  install_break_handler();
  set_stop_signal(0);
  {
    HeldSignals held;
    std::raise(SIGRTMAX);
    std::raise(SIGPWR);
    EXPECT_EQ(stop_signal(), 0);
  }
  EXPECT_NE(stop_signal(), 0);  // the first of the two the kernel delivers
  set_stop_signal(0);
}

}  // namespace
}  // namespace bultex
