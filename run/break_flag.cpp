#include "run/break_flag.h"

#include <csignal>

namespace bultex {

namespace {
volatile std::sig_atomic_t g_break = 0;

extern "C" void on_interrupt(int) {
  g_break = 1;
}
}  // namespace

void install_break_handler() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the flag is seen soon
  sigaction(SIGINT, &action, nullptr);
}

bool break_requested() {
  return g_break != 0;
}

void set_break_requested(bool requested) {
  g_break = requested ? 1 : 0;
}

}  // namespace bultex
