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

TEST(LineRules, RawBytesGoOnPastCtrlZToThePhysicalEnd) {
  struct Case {
    Lines blocks;
    std::string copied;
  };
  const Case cases[] = {
      {{"AB", std::string("\0C\032D", 4), "EF"}, std::string("AB\0C\032DEF", 8)},
      {{"\r\n\n", "\rx"}, "\r\n\n\rx"},
      {{"\032A\032"}, "\032A\032"},
      {{"01234567", "89"}, "0123456789"},  // a full block of the reader, then more
      {{}, ""},
  };
  for (const Case& c : cases) {
    Blocks source(c.blocks);
    LineReader reader(8);
    std::string copied;
    for (std::string_view block = reader.read_raw(source); !block.empty();
         block = reader.read_raw(source)) {
      EXPECT_LE(block.size(), 8u);
      copied += block;
    }
    EXPECT_EQ(copied, c.copied);
    EXPECT_TRUE(reader.read_raw(source).empty());
  }
}

// Hands out data at most block bytes a call, as a file read in small blocks would.
class Slices final : public ByteSource {
 public:
  Slices(std::string_view data, std::size_t block) : data_(data), block_(block) {}
  std::size_t fill(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, block_, data_.size()});
    std::copy(data_.begin(), data_.begin() + static_cast<long>(n), buffer);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t block_;
};

// Reads data as the body copy does: a stretch of ordinary lines where there is one, otherwise
// one line. The trace shows each stretch as [bytes] and each line as <line>; a condition ends it
// as !number. written gets what the copy writes (stretches as they are, lines with CR LF).
std::string copy_trace(std::string_view data, std::size_t block, std::string* written = nullptr) {
  Slices source(data, block);
  LineReader reader(block);
  std::string trace;
  try {
    while (!reader.at_end(source)) {
      const std::string_view plain = reader.read_plain_lines(source);
      if (!plain.empty()) {
        trace += "[" + std::string(plain) + "]";
        if (written) *written += plain;
      } else {
        const std::string line = reader.read_line(source);
        trace += "<" + line + ">";
        if (written) *written += line + "\r\n";
      }
    }
  } catch (const Condition& c) {
    trace += "!" + std::to_string(c.number);
  }
  return trace;
}

// What writing every line with its CR LF gives, or the condition that stops the reading.
std::string line_by_line(std::string_view data, std::size_t block) {
  std::string written;
  try {
    for (const std::string& line : split_lines(data, block)) written += line + "\r\n";
  } catch (const Condition& c) {
    return "!" + std::to_string(c.number);
  }
  return written;
}

TEST(LineRules, PlainStretchesEndWhereTheLineRulesHaveWorkToDo) {
  const std::string most(kMaxLine, 'x');
  struct Case {
    std::string bytes;
    std::size_t block;
    std::string trace;
  };
  const Case cases[] = {
      {"A\r\nB\r\n", 16, "[A\r\nB\r\n]"},
      {"\r\n\r\nA\r\n\r\n", 16, "[\r\n\r\nA\r\n\r\n]"},  // empty lines are ordinary
      {"ABC\r\nD\r\n", 4, "<ABC>[D\r\n]"},               // a CR at the block end
      {"A\r\nB\r\nC\r\n", 5, "[A\r\n]<B>[C\r\n]"},       // a CR LF split across blocks
      {"A\r\nBCDEFG\r\n", 4, "[A\r\n]<BCDEFG>"},         // a line longer than the block
      {std::string("A\r\nB\0C\r\nD\r\n", 11), 64, "[A\r\n]<BC>[D\r\n]"},  // a NUL
      {std::string("\0A\r\n", 4), 64, "[A\r\n]"},  // a NUL before a line is no part of it
      {"A\r\nB\r\n\x1A"
       "C\r\n",
       64, "[A\r\nB\r\n]"},  // a Ctrl-Z ends the data
      {"A\r\nB\x1A", 64, "[A\r\n]<B>"},
      {"A\r\nB\nC\r\nD\r\n", 64, "[A\r\n]<B\nC>[D\r\n]"},  // a lone LF
      {"A\r\n\nB\r\n", 64, "[A\r\n]<\nB>"},
      {"A\rB\r\n", 64, "<A>[B\r\n]"},  // a lone CR
      {"A\r\r\n", 64, "<A>[\r\n]"},
      {"A\r\nB", 64, "[A\r\n]<B>"},  // a last line without CR
      {"A\n\r\nB\r\n", 64, "<A\n\r\nB>"},
      {most + "\r\nB\r\n", 64 * 1024, "[" + most + "\r\nB\r\n]"},  // a line of the longest length
      {"A\r\n" + most + "x\r\n", 64 * 1024, "[A\r\n]!5"},  // one byte over: read_line refuses it
      // Sixteen bytes are looked at in one step: a CR LF across two steps, a special byte in a
      // later step, a line end on a step's last byte.
      {std::string(15, 'a') + "\r\n" + std::string(20, 'b') + "\r\n", 64,
       "[" + std::string(15, 'a') + "\r\n" + std::string(20, 'b') + "\r\n]"},
      {std::string(20, 'a') + "\r\nKL" + std::string(1, '\0') + "M\r\nN\r\n", 64,
       "[" + std::string(20, 'a') + "\r\n]<KLM>[N\r\n]"},
      {std::string(30, 'a') + "\r\n" + std::string(12, 'b') + "\nc\r\nd\r\n", 64,
       "[" + std::string(30, 'a') + "\r\n]<" + std::string(12, 'b') + "\nc>[d\r\n]"},
      {most + "\r\n" + std::string(20, 'b') + "\r\n", 64 * 1024,
       "[" + most + "\r\n" + std::string(20, 'b') + "\r\n]"},
      {"A\r\n" + most + "x\r\n" + std::string(20, 'b') + "\r\n", 64 * 1024, "[A\r\n]!5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy_trace(c.bytes, c.block), c.trace)
        << testing::PrintToString(c.bytes.substr(0, 40)) << " in blocks of " << c.block;
  }
}

// Whatever the bytes and the block size, copying stretches and lines writes what copying line by
// line writes, and stops with the same condition.
TEST(LineRules, PlainStretchesWriteWhatTheirLinesWrite) {
  const std::string most(kMaxLine, 'x');
  const std::string small[] = {
      "",
      "A\r\nB\r\n",
      "A\nB\r\nC\r\n",
      std::string("A\r\n\x1A") + "B\r\n",
      "A\rB\r\n\r\n",
      "A\n\rB\r",
      "A\r\n\n\r\n",
      std::string("A\0B\r\n\0C\r\n", 9),
      std::string("A\r\0\nB\r\n", 7),
      "\r\n\r\n\r\n",
      "A\r\x1A\n",
      "\xCD\xFF\x7F\r\n\t \r\n",
      // longer than one sixteen-byte step, special bytes on and beside the steps' edges
      std::string(15, 'a') + "\r\n" + std::string(14, 'b') + "\r\n\r\nc\nd\r\n",
      std::string(31, 'a') + "\r\n" + std::string(16, 'e') + std::string(1, '\0') + "f\r\n\x1A",
      "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\nI\r\nJ\r\nK\r\nL\r\nM\r",
  };
  for (const std::string& bytes : small) {
    for (std::size_t block = 1; block <= bytes.size() + 1; ++block) {
      std::string written;
      const std::string trace = copy_trace(bytes, block, &written);
      EXPECT_EQ(written, line_by_line(bytes, block))
          << testing::PrintToString(bytes) << " in blocks of " << block << ": " << trace;
    }
  }
  // Each kind of byte at each place of a line that spans several eight-byte words.
  for (const char c : {'\0', '\n', '\r', '\x1A', '\t', '\x1F', ' ', '\xFF'}) {
    for (std::size_t at = 0; at < 26; ++at) {
      std::string bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\nabcdefghijklmnopqrstuvwxyz\r\n";
      bytes[at] = c;
      for (std::size_t block : {7, 8, 9, 64}) {
        std::string written;
        const std::string trace = copy_trace(bytes, block, &written);
        EXPECT_EQ(written, line_by_line(bytes, block))
            << testing::PrintToString(bytes) << " in blocks of " << block << ": " << trace;
      }
    }
  }
  const std::string large[] = {
      most + "\r\n" + most + "\r\n",
      "A\r\n" + most + "\r\n\r\n",
      most + std::string(3, '\0') + "\r\nB\r\n",
  };
  for (const std::string& bytes : large) {
    for (std::size_t block : {4096, 32767, 32768, 64 * 1024}) {
      std::string written;
      copy_trace(bytes, block, &written);
      EXPECT_EQ(written, line_by_line(bytes, block)) << bytes.size() << " in blocks of " << block;
    }
  }
}

}  // namespace
}  // namespace bultex
