#include "run/console.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <new>

#include "run/break_flag.h"
#include "run/number.h"

namespace bultex {

namespace {
constexpr std::size_t kWidth = 80;
constexpr std::size_t kLongPiece = 256;
constexpr std::size_t kBufferLimit = 64 * 1024;
// A pipe that polls writable takes this much (PIPE_BUF) without blocking.
constexpr std::size_t kChunk = 4096;
constexpr int kPollMs = 100;
// After a stop request, how long the end waits for a reader that takes nothing.
constexpr std::int64_t kPatienceAfterStopMs = 1000;

// The stop requests the end's current wait started with: a wait that another one ends.
int g_requests_waited_with = 0;
bool another_stop_request() {
  return stop_requests() != g_requests_waited_with;
}

// Writes bytes to fd as far as it takes them; returns how many it took. The standard output is
// shared with the shell, so it is never made non-blocking: each write waits for poll to say it
// can take a chunk. A reader that is gone (an error or a hang-up) is never waited for. During
// the run the wait ends when a break or a stop is pending, the moment it comes. At the end of
// the process it waits for the reader as long as it takes, as any program's output does, unless
// a stop was asked for (a break or a stop signal, before the end or during it): then it goes on
// while the reader takes something and gives up after a second without progress, and a second
// request ends it at once.
std::size_t write_some(int fd, std::string_view bytes, bool at_end) {
  std::size_t done = 0;
  int requests = -1;
  std::int64_t patience_from = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    if (at_end) {
      if (stop_requests() != requests) {
        requests = stop_requests();
        patience_from = coarse_monotonic_ms();
      }
      if (requests >= 2) break;
      const std::int64_t left = kPatienceAfterStopMs - (coarse_monotonic_ms() - patience_from);
      if (requests == 1 && left <= 0) break;
      g_requests_waited_with = requests;
      ready = poll_unless(another_stop_request, &p, 1, requests == 0 ? -1 : static_cast<int>(left));
    } else {
      ready = poll_unless(interrupt_pending, &p, 1, kPollMs);
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if ((p.revents & POLLOUT) == 0) break;  // an error or a hang-up: nobody reads
      const ssize_t n = ::write(fd, bytes.data() + done, std::min(kChunk, bytes.size() - done));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        patience_from = coarse_monotonic_ms();
        continue;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    if (!at_end && interrupt_pending()) break;
  }
  return done;
}
constexpr std::int64_t kFlushEveryMs = 200;
}  // namespace

// The coarse clock is read without a system call and is exact to a few milliseconds, plenty for
// a flush every 0.2 s.
std::int64_t coarse_monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

Console::Console(int fd, MonotonicClock clock)
    : fd_(fd), terminal_(fd >= 0 && isatty(fd) == 1), clock_(clock), flushed_at_(clock()) {
  buffer_.reserve(kBufferLimit);
}

Console::~Console() {
  flush_at_end();
}

void Console::print_text(std::string_view piece) {
  const std::size_t left = column_ < kWidth ? kWidth - column_ : 0;
  if (column_ > 0 && (piece.size() >= kLongPiece || piece.size() > left)) end_line();
  put(piece);
  column_ += piece.size();
}

void Console::print_line(std::string_view piece) {
  print_text(piece);
  end_line();
}

void Console::print_number(int16_t n) {
  std::string text = number_text(n);
  text += ' ';
  print_text(text);
}

void Console::write_raw(std::string_view bytes) {
  put(bytes);
  // The raw texts written here end in a line end or end the process.
  std::size_t last = bytes.rfind('\n');
  column_ = last == std::string_view::npos ? column_ + bytes.size() : bytes.size() - last - 1;
}

void Console::end_line() {
  put("\r\n");
  column_ = 0;
  if (terminal_) flush();
}

void Console::put(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > buffer_.capacity()) flush();
  try {
    buffer_.append(bytes);  // within the reserved room unless a flush was cut short
  } catch (const std::bad_alloc&) {
    return;  // out of memory with the console stalled: these bytes are lost to it
  }
  if (buffer_.size() >= kBufferLimit) {
    flush();
  } else {
    check_clock();
  }
}

void Console::check_clock() {
  ticks_left_ = kTicksPerClockRead;
  // An empty buffer has nothing to show; the clock is read only when there is.
  if (!buffer_.empty() && clock_() - flushed_at_ >= kFlushEveryMs) flush();
}

void Console::flush() {
  drain(false);
}

void Console::flush_at_end() {
  drain(true);
}

void Console::drain(bool at_end) {
  flushed_at_ = clock_();
  if (fd_ < 0) {
    captured_ += buffer_;
    buffer_.clear();
    return;
  }
  std::size_t done = write_some(fd_, buffer_, at_end);
  if (done < buffer_.size() && !at_end && interrupt_pending()) {
    buffer_.erase(0, done);  // kept for the last flush
    return;
  }
  buffer_.clear();
}

void Console::write_unbuffered(int fd, std::string_view bytes) {
  write_some(fd, bytes, true);
}

}  // namespace bultex
