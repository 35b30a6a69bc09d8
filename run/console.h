// The console: standard output, CR LF line ends, and the 80-column piece rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bultex {

// A reading of a monotonic clock, in milliseconds.
using MonotonicClock = std::int64_t (*)();
std::int64_t coarse_monotonic_ms();

class Console {
 public:
  // fd is the descriptor written to; interactive output is flushed line by line. Other output (a
  // log file, the journal, a pipe) is flushed when the buffer fills, on flush(), and when about
  // 0.2 s have passed since the last flush, as the clock tells whenever the console is written to
  // or ticked. A negative fd keeps the output for captured().
  explicit Console(int fd = 1, MonotonicClock clock = coarse_monotonic_ms);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // One piece, line left open.
  void print_text(std::string_view piece);
  // One piece, then the line end.
  void print_line(std::string_view piece = {});
  // An integer in the console number form (number form plus one blank), line left open.
  void print_number(int16_t n);

  // Bytes written as they stand, outside the piece rule (failure report, break mark).
  void write_raw(std::string_view bytes);
  // Writes out what is buffered. A console that takes nothing does not hold off a break or a
  // stop: the wait is cut into short polls, and a pending interrupt ends it with the rest kept.
  void flush();
  // The last flush before the process ends: everything, waiting for the reader as long as it
  // takes, but that a reader who is gone is not waited for, and after a break or a stop signal a
  // reader who takes nothing for a second gets no more (a second one ends the wait at once), so
  // that a stalled console never holds off the end of a break or a stop for long.
  void flush_at_end();
  // Bytes straight to a descriptor, for a report made before any console exists.
  static void write_unbuffered(int fd, std::string_view bytes);
  // For the long loops between two console lines, called once a line or a block, so that a log
  // following the console sees a long run as it goes: flushes if about 0.2 s have passed since
  // the last flush. The clock is read on every kTicksPerClockRead-th call only.
  static constexpr unsigned kTicksPerClockRead = 32;
  void tick() {
    if (--ticks_left_ == 0) check_clock();
  }

  bool is_terminal() const { return terminal_; }
  // Everything written so far by a console without descriptor.
  const std::string& captured() {
    flush();
    return captured_;
  }

 private:
  void put(std::string_view bytes);
  void end_line();
  void drain(bool at_end);
  // Flushes if about 0.2 s have passed since the last flush.
  void check_clock();

  int fd_;
  bool terminal_;
  MonotonicClock clock_;
  std::int64_t flushed_at_;                   // clock reading at the last flush
  unsigned ticks_left_ = kTicksPerClockRead;  // tick() calls until the clock is read again
  std::size_t column_ = 0;                    // bytes written since the last line end
  std::string buffer_;
  std::string captured_;
};

}  // namespace bultex
