#include "view/pause_key.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

#include "run/break_flag.h"

namespace bultex {

bool wait_at_more() {
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return true;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));  // Ctrl+C is a key here
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcflush(0, TCIFLUSH);
  tcsetattr(0, TCSANOW, &raw);
  char key = 0;
  bool got = false;
  // A stop signal ends the wait whenever it comes, also just before the wait begins.
  while (stop_signal() == 0) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll_unless([] { return stop_signal() != 0; }, &p, 1, -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(0, &key, 1);
      if (n == 1) {
        got = true;
        break;
      }
      if (n == 0 || errno != EINTR) break;  // the terminal has gone
    }
  }
  tcsetattr(0, TCSANOW, &saved);
  take_pending_interrupt();
  if (!got) return false;
  return !(key == 'a' || key == 'A' || key == 'q' || key == 'Q' || key == 27 || key == 3);
}

}  // namespace bultex
