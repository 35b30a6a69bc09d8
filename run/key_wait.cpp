/*
 * Prompts the operator and reads a single key with the terminal briefly out of line mode. The
 * prompt is flushed before the wait begins. A stop signal ends the wait without a key, and the
 * saved terminal settings are put back either way.
 */
#include "run/key_wait.h"

#include "run/break_flag.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

namespace bultex {

void wait_for_key(Console& console) {
  if (isatty(0) != 1 || !console.is_terminal()) return;
  console.write_raw("\r\nHit any key to return to system");
  console.flush();
  read_one_key();
  if (stop_signal() == 0) console.write_raw("\r\n");
}

int read_one_key() {
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return kNoTerminal;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));  // Ctrl+C is a key too
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcflush(0, TCIFLUSH);
  tcsetattr(0, TCSANOW, &raw);
  int got = kNoKey;
  while (stop_signal() == 0) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll_unless([] { return stop_signal() != 0; }, &p, 1, -1);
    // An interrupted wait goes back to the loop condition: a stop signal ends it there, while any
    // other signal just resumes it.
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      unsigned char key = 0;
      const ssize_t n = ::read(0, &key, 1);
      if (n == 1) got = key;
      if (n >= 0 || errno != EINTR) break;  // a key, or the terminal has gone
    }
  }
  tcsetattr(0, TCSANOW, &saved);  // also when a stop signal ended the wait
  return got;
}

void discard_typed_ahead() {
  if (isatty(0) == 1) tcflush(0, TCIFLUSH);
}

}  // namespace bultex
