#include "run/dos/line_rules.h"

#include <gtest/gtest.h>

#include "run/failure.h"
#include "testing/byte_views.h"

namespace bultex {
namespace {

using Lines = std::vector<std::string>;

int condition_of_split(const std::string& data, std::size_t block) {
  try {
    split_lines(data, block);
  } catch (const Condition& c) {
    return c.number;
  }
  return 0;
}

TEST(LineRules, ByteSequences) {
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      // bytes                               lines
      {"", {}},
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB", {"A\nB"}},         // a lone LF stays in the line
      {"A\r\n\032B\r\n", {"A"}},  // nothing after the Ctrl-Z is read
      {"A\rB", {"A", "B"}},
      {"A\r\r\n", {"A", ""}},
      {"A\n\rB\r", {"A\n\rB"}},  // so does a CR directly after such an LF
      {"A\n\r\nB", {"A\n\r\nB"}},
      {"A\r\n\n", {"A", "\n"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {std::string("A\0B\r\n\0", 6), {"AB"}},  // NULs are dropped
      {std::string("A\r\0\nB", 5), {"A", "B"}},
      {std::string("\0\0", 2), {}},
      {"\x1A", {}},
      {"A", {"A"}},  // a last line without CR
      {"A\r\x1A\n", {"A"}},
      {"\t A \r\n", {"\t A "}},  // nothing is trimmed
      {"\xCD\xFF\x7F\r\n", {"\xCD\xFF\x7F"}},
  };
  for (const Case& c : cases) {
    // Every block size, down to one byte, reads the same lines: the rules hold across refills.
    for (std::size_t block = 1; block <= c.bytes.size() + 1; ++block) {
      EXPECT_EQ(split_lines(c.bytes, block), c.lines)
          << testing::PrintToString(c.bytes) << " in blocks of " << block;
    }
  }
}

TEST(LineRules, LongestLine) {
  const std::string most(kMaxLine, 'x');
  struct Case {
    std::string bytes;
    int condition;
  };
  const Case cases[] = {
      {most + "\r\n", 0},
      {most, 0},
      {most + std::string(3, '\0') + "\r\n", 0},  // dropped NULs do not count
      {most + "x\r\n", kIllegalFunctionCall},
      {most + "x", kIllegalFunctionCall},
      {"A\r\n" + most + "\n\r\n", kIllegalFunctionCall},  // the lone LF and its CR count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(condition_of_split(c.bytes, 64 * 1024), c.condition) << c.bytes.size();
    EXPECT_EQ(condition_of_split(c.bytes, 4096), c.condition) << c.bytes.size();
  }
  EXPECT_EQ(split_lines(most + "\r\nB", 1000), (Lines{most, "B"}));
}

// A source that hands out one prepared block per call.
class Blocks final : public ByteSource {
 public:
  explicit Blocks(Lines blocks) : blocks_(std::move(blocks)) {}
  std::size_t fill(char* buffer, std::size_t size) override {
    if (next_ == blocks_.size()) return 0;
    const std::string& b = blocks_[next_++];
    const std::size_t n = std::min(size, b.size());
    std::copy(b.begin(), b.begin() + static_cast<long>(n), buffer);
    return n;
  }

 private:
  Lines blocks_;
  std::size_t next_ = 0;
};

TEST(LineRules, AtEndConsumesNothingAndNoLineIsLeftAfterTheEnd) {
  Blocks source({"A\r", "\nB\r\n", "\x1A", "C\r\n"});
  LineReader reader(16);
  EXPECT_FALSE(reader.at_end(source));
  EXPECT_FALSE(reader.at_end(source));
  EXPECT_EQ(reader.read_line(source), "A");
  EXPECT_FALSE(reader.at_end(source));  // the LF after the CR came in the next block
  EXPECT_EQ(reader.read_line(source), "B");
  EXPECT_TRUE(reader.at_end(source));
  try {
    reader.read_line(source);
    FAIL() << "read past the end";
  } catch (const Condition& c) {
    EXPECT_EQ(c.number, kInputPastEnd);
  }
}

TEST(LineRules, BlocksAreRawBytesUpToTheFirstCtrlZ) {
  struct Case {
    Lines blocks;
    std::string copied;
  };
  const Case cases[] = {
      {{"AB", std::string("\0C\032D", 4), "EF"}, std::string("AB\0C", 4)},
      {{"\r\n\n", "x"}, "\r\n\nx"},
      {{"\032A"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Blocks source(c.blocks);
    LineReader reader(8);
    std::string copied;
    std::string block;
    while (reader.read_block(source, block)) copied += block;
    EXPECT_EQ(copied, c.copied);
    EXPECT_TRUE(reader.at_end(source));
  }
}

}  // namespace
}  // namespace bultex
