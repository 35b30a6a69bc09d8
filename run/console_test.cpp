#include "run/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/break_flag.h"

namespace bultex {
namespace {

const std::string kEnd = "\r\n";

std::string bytes(std::size_t n, char c = 'x') {
  return std::string(n, c);
}

TEST(Console, PieceThatDoesNotFitStartsANewLine) {
  Console console(-1);
  console.print_text("Creating a new ");
  console.print_line(bytes(70, 'N'));
  EXPECT_EQ(console.captured(), "Creating a new " + kEnd + bytes(70, 'N') + kEnd);
}

TEST(Console, PieceRuleAtItsBoundaries) {
  struct Case {
    std::size_t column;  // bytes already on the line
    std::size_t piece;   // length of the next piece
    bool new_line;       // whether a line end comes before the piece
  };
  const Case cases[] = {
      // column  piece  new_line
      {15, 65, false},  // exactly the columns left
      {15, 66, true},
      {0, 80, false},
      {79, 1, false},
      {79, 2, true},
      {80, 0, false},  // nothing to write, nothing to break
      {80, 1, true},
      {1, 255, true},
      {1, 256, true},
      {200, 1, true},  // a line already past 80 columns
      // at column 1 never, however long the piece
      {0, 81, false},
      {0, 256, false},
      {0, 40000, false},
  };
  for (const Case& c : cases) {
    Console console(-1);
    if (c.column > 0) console.print_text(bytes(c.column, 'a'));
    console.print_text(bytes(c.piece, 'b'));
    const std::string expected =
        bytes(c.column, 'a') + (c.new_line ? kEnd : "") + bytes(c.piece, 'b');
    EXPECT_EQ(console.captured(), expected) << c.column << " + " << c.piece;
  }
}

TEST(Console, LinesEndInCrLfAndResetTheColumn) {
  Console console(-1);
  console.print_line();
  console.print_line(bytes(80));  // a full line, then its line end and no more
  console.print_text(bytes(79));  // the line end put the column back to 1
  console.print_line();
  console.print_line("abc");
  EXPECT_EQ(console.captured(), kEnd + bytes(80) + kEnd + bytes(79) + kEnd + "abc" + kEnd);
}

TEST(Console, NumbersAreFollowedByOneBlank) {
  Console console(-1);
  console.print_number(3);
  console.print_line(" Match(es) found!");
  console.print_number(-32768);
  console.print_number(0);
  console.print_line();
  EXPECT_EQ(console.captured(), " 3  Match(es) found!" + kEnd + "-32768  0 " + kEnd);
}

TEST(Console, NumberIsOnePiece) {
  Console console(-1);
  console.print_text(bytes(76));
  console.print_number(12345);  // " 12345 " does not fit in the 4 columns left
  EXPECT_EQ(console.captured(), bytes(76) + kEnd + " 12345 ");
}

TEST(Console, RawBytesStandOutsideThePieceRule) {
  Console console(-1);
  console.print_text(bytes(79));
  console.write_raw("*Break*");  // no line end before it
  console.write_raw(kEnd + "ab");
  console.print_text(bytes(78));  // "ab" and 78 more fill the line
  EXPECT_EQ(console.captured(), bytes(79) + "*Break*" + kEnd + "ab" + bytes(78));
}

// A clock the test moves by hand.
std::int64_t fake_ms = 0;
std::int64_t fake_clock() {
  return fake_ms;
}

// What a log file that follows the console holds, read without moving the console's offset.
std::string file_contents(int fd) {
  std::string out;
  std::vector<char> chunk(65536);
  for (ssize_t n; (n = pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(out.size()))) > 0;)
    out.append(chunk.data(), static_cast<std::size_t>(n));
  return out;
}

TEST(Console, NonInteractiveOutputWaitsAboutAFifthOfASecondAtMost) {
  char name[] = "/tmp/console_test_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  fake_ms = 5000;
  Console console(fd, fake_clock);
  const std::string first = "Processing MSG00002.001 ..." + kEnd;
  const std::string second = "Processing MSG00001.001 ..." + kEnd;

  console.print_line("Processing MSG00002.001 ...");
  fake_ms += 199;
  console.print_line("Processing MSG00001.001 ...");
  EXPECT_EQ(file_contents(fd), "") << "written before 0.2 s had passed";

  fake_ms += 1;
  // A long copy that ticks once a block, with no console line in between.
  for (unsigned block = 0; block < Console::kTicksPerClockRead; ++block) console.tick();
  EXPECT_EQ(file_contents(fd), first + second);

  fake_ms += 150;
  console.print_text("Creating that Rip Flavor .. ");
  console.tick();
  EXPECT_EQ(file_contents(fd), first + second) << "the 0.2 s count from the last flush";

  fake_ms += 50;
  console.print_text("NEWS\\MAINR.NWS");  // a write after 0.2 s takes everything out
  EXPECT_EQ(file_contents(fd), first + second + "Creating that Rip Flavor .. NEWS\\MAINR.NWS");

  fake_ms += 10000;
  console.tick();  // nothing buffered, nothing written
  console.print_line();
  EXPECT_EQ(file_contents(fd),
            first + second + "Creating that Rip Flavor .. NEWS\\MAINR.NWS" + kEnd)
      << "a line after a quiet time is written at once";
  close(fd);
}

TEST(Console, WritesToItsDescriptor) {
  char name[] = "/tmp/console_test_XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    Console console(fd);
    EXPECT_FALSE(console.is_terminal());
    // More than the output buffer holds, so that it is written out on the way too.
    for (int i = 0; i < 2000; ++i) {
      console.print_line(bytes(70, static_cast<char>('a' + i % 26)));
      expected += bytes(70, static_cast<char>('a' + i % 26)) + kEnd;
    }
    console.print_text("open line");
    expected += "open line";
  }  // the rest is written when the console goes
  std::string written;
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  std::vector<char> chunk(65536);
  for (ssize_t n; (n = read(fd, chunk.data(), chunk.size())) > 0;)
    written.append(chunk.data(), static_cast<std::size_t>(n));
  close(fd);
  unlink(name);
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace bultex

namespace bultex {
namespace {

// A pipe of one page whose reader is a thread: it waits first_read_after_ms, then reads a chunk
// every every_ms (0: all it can) until the pipe closes. The pipe starts full, so that the
// console's last flush has to wait for it.
class SlowReader {
 public:
  SlowReader(int first_read_after_ms, int every_ms) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    read_end_ = ends[0];
    write_end_ = ends[1];
    const int size = ::fcntl(write_end_, F_SETPIPE_SZ, 4096);
    filler_ = std::string(static_cast<std::size_t>(size > 0 ? size : 65536), 'f');
    if (::write(write_end_, filler_.data(), filler_.size()) != static_cast<ssize_t>(filler_.size()))
      std::abort();
    reader_ = std::thread([this, first_read_after_ms, every_ms] {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        go_.wait_for(lock, std::chrono::milliseconds(first_read_after_ms), [this] { return now_; });
      }
      char chunk[4096];  // a pipe takes a write again once a whole page of it is free
      for (ssize_t n; (n = ::read(read_end_, chunk, sizeof chunk)) > 0;) {
        got_.append(chunk, static_cast<std::size_t>(n));
        if (every_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      }
    });
  }
  ~SlowReader() {
    if (write_end_ >= 0) ::close(write_end_);
    if (reader_.joinable()) {
      read_now();
      reader_.join();
    }
    ::close(read_end_);
  }
  // Ends the first wait at once.
  void read_now() {
    const std::lock_guard<std::mutex> lock(mutex_);
    now_ = true;
    go_.notify_all();
  }
  int fd() const { return write_end_; }
  // What the reader got after the filler, once the writer is done.
  std::string rest() {
    ::close(write_end_);
    write_end_ = -1;
    reader_.join();
    return got_.substr(std::min(got_.size(), filler_.size()));
  }

 private:
  int read_end_ = -1, write_end_ = -1;
  std::string filler_, got_;
  std::mutex mutex_;
  std::condition_variable go_;
  bool now_ = false;
  std::thread reader_;
};

struct NoStopRequests {
  NoStopRequests() { clear(); }
  ~NoStopRequests() { clear(); }
  static void clear() {
    set_break_requested(false);
    set_stop_signal(0);
  }
};

const std::string kReport = "\r\nPath/File access error in line 12500 of module BULTEX\r\n";

TEST(ConsoleEnd, WaitsForAReaderThatTakesItsTimeWhenNoStopWasAskedFor) {
  const NoStopRequests clean;
  SlowReader reader(600, 0);  // as a pager or "(sleep 3; cat)" does, beyond any short patience
  Console::write_unbuffered(reader.fd(), kReport);
  EXPECT_EQ(reader.rest(), kReport);
}

TEST(ConsoleEnd, AfterAStopRequestGoesOnWhileTheReaderTakesSomething) {
  const NoStopRequests clean;
  SlowReader reader(500, 400);  // a chunk every 0.4 s, the first after 0.5 s
  const std::string tail = bytes(8 * 1024, 'b') + "*Break*";
  set_break_requested(true);
  Console::write_unbuffered(reader.fd(), tail);
  EXPECT_EQ(reader.rest(), tail);
}

TEST(ConsoleEnd, AfterAStopRequestGivesUpASecondWithoutProgressAndASecondRequestAtOnce) {
  const NoStopRequests clean;
  {
    SlowReader reader(60 * 1000, 0);  // reads nothing while the test lasts
    set_break_requested(true);
    const auto started = std::chrono::steady_clock::now();
    Console::write_unbuffered(reader.fd(), kReport);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
    set_stop_signal(SIGTERM);  // the second request
    const auto again = std::chrono::steady_clock::now();
    Console::write_unbuffered(reader.fd(), kReport);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(900))
        << "the second request ends the wait without any";
  }
}

}  // namespace
}  // namespace bultex
