#include "run/console.h"

#include <time.h>
#include <unistd.h>
#include <cerrno>

#include "run/number.h"

namespace bultex {

namespace {
constexpr std::size_t kWidth = 80;
constexpr std::size_t kLongPiece = 256;
constexpr std::size_t kBufferLimit = 64 * 1024;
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
  flush();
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
  buffer_.append(bytes);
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
  flushed_at_ = clock_();
  if (fd_ < 0) {
    captured_ += buffer_;
    buffer_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // a console that cannot be written has nobody to tell
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace bultex
