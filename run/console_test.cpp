#include "run/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <string>
#include <vector>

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
