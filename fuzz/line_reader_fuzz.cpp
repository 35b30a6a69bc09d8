// The line reader over arbitrary bytes: the incremental reader with odd block and fill sizes, and
// the file services' read_line, at_end and read_block over the in-memory disk, all held to a
// plain model of the line rules; and the body copy's reading (stretches of ordinary lines as they
// stand, any other line by the rules) held to the model's lines written with their CR LF.
//
// Input: byte 0 picks the reader's block size (1 to 64), byte 1 how often the rest is repeated
// (1 to 16, so that lines past the 32,766-byte limit are reachable, but to about 40,000 bytes at
// most), byte 2 the most bytes the
// disk hands out per read (0: no limit); the rest is the file's content.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "run/dos/line_rules.h"
#include "run/files.h"
#include "testing/byte_views.h"
#include "testing/memory_disk.h"

using namespace bultex;

namespace {

struct Lines {
  std::vector<std::string> lines;
  int condition = 0;  // the condition that ended the reading, 0 for none
  bool operator==(const Lines&) const = default;
};

// The line rules written out the plain way: NULs out, the data cut at the first Ctrl-Z, CR or
// CR LF ending a line, a lone LF and a CR right after it kept.
Lines model(std::string_view data) {
  std::string d;
  for (char c : data) {
    if (c == 26) break;
    if (c != 0) d += c;
  }
  Lines out;
  std::size_t i = 0;
  while (i < d.size()) {
    std::string line;
    bool after_lf = false;
    while (i < d.size()) {
      const char c = d[i++];
      if (c == '\r' && !after_lf) {
        if (i < d.size() && d[i] == '\n') ++i;
        break;
      }
      line += c;
      after_lf = c == '\n';
    }
    if (line.size() > kMaxLine) {
      out.condition = kIllegalFunctionCall;
      return out;
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

// Hands out the data in fills whose sizes follow a pattern taken from the input.
class PatternSource final : public ByteSource {
 public:
  PatternSource(std::string_view data, std::string_view pattern) : data_(data), pattern_(pattern) {}
  std::size_t fill(char* buffer, std::size_t size) override {
    std::size_t n = size;
    if (!pattern_.empty()) {
      n = std::min<std::size_t>(
          n, 1 + static_cast<unsigned char>(pattern_[turn_++ % pattern_.size()]) % 97);
    }
    n = std::min(n, data_.size());
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::string_view pattern_;
  std::size_t turn_ = 0;
};

Lines by_reader(std::string_view data, std::size_t block, std::string_view pattern, bool twice) {
  PatternSource source(data, pattern);
  LineReader reader(block);
  Lines out;
  try {
    while (!reader.at_end(source)) {
      if (twice) FUZZ_CHECK(!reader.at_end(source), "at_end changed its mind");
      out.lines.push_back(reader.read_line(source));
    }
    FUZZ_CHECK(reader.at_end(source), "at_end changed its mind after the end");
  } catch (const Condition& c) {
    out.condition = c.number;
    return out;
  }
  int after = 0;
  try {
    reader.read_line(source);
  } catch (const Condition& c) {
    after = c.number;
  }
  FUZZ_CHECK(after == kInputPastEnd, "a read past the end is not condition 62");
  return out;
}

// What the model's lines give written each with its CR LF.
std::string written(const Lines& lines) {
  std::string out;
  for (const std::string& line : lines.lines) out += line + "\r\n";
  return out;
}

// Reads as the body copy does: a stretch of ordinary lines where there is one, else one line.
// The bytes it would write, and the condition that ended the reading in condition.
template <typename AtEnd, typename Plain, typename Line>
std::string by_stretches(AtEnd at_end, Plain plain, Line line, int& condition) {
  std::string out;
  condition = 0;
  try {
    while (!at_end()) {
      const std::string_view stretch = plain();
      if (!stretch.empty()) {
        FUZZ_CHECK(stretch.size() >= 2 && stretch.substr(stretch.size() - 2) == "\r\n",
                   "a stretch of lines does not end in CR LF");
        out += stretch;
      } else {
        out += line() + "\r\n";
      }
    }
  } catch (const Condition& c) {
    condition = c.number;
  }
  return out;
}

void check_stretches(std::string_view data, std::size_t block, std::string_view pattern,
                     const Lines& expected) {
  PatternSource source(data, pattern);
  LineReader reader(block);
  int condition = 0;
  const std::string out = by_stretches([&] { return reader.at_end(source); },
                                       [&] { return reader.read_plain_lines(source); },
                                       [&] { return reader.read_line(source); }, condition);
  FUZZ_CHECK(condition == expected.condition, "reading by stretches ends with another condition");
  if (condition == 0) {
    FUZZ_CHECK(out == written(expected), "stretches of lines write what their lines do not");
  }
}

void check_files(const std::string& data, std::size_t read_limit, const Lines& expected) {
  MemoryDisk disk("/board");
  disk.add_file("/board/ITEM.TXT", data);
  disk.limit_reads(read_limit);
  Files files(disk, {});

  Lines got;
  TextFile f = files.open_read("ITEM.TXT");
  try {
    while (!files.at_end(f)) got.lines.push_back(files.read_line(f));
  } catch (const Condition& c) {
    got.condition = c.number;
  }
  FUZZ_CHECK(got == expected, "read_line over the disk differs from the line rules");
  files.close(f);

  TextFile body = files.open_read("Item.txt");
  int condition = 0;
  const std::string out =
      by_stretches([&] { return files.at_end(body); }, [&] { return files.read_plain_lines(body); },
                   [&] { return files.read_line(body); }, condition);
  FUZZ_CHECK(condition == expected.condition, "the body copy ends with another condition");
  if (condition == 0) FUZZ_CHECK(out == written(expected), "the body copy changed bytes");
  files.close(body);

  // Raw blocks: every byte up to the first Ctrl-Z, NULs included.
  TextFile raw = files.open_read("item.txt");
  std::string bytes;
  std::string block;
  while (files.read_block(raw, block)) {
    FUZZ_CHECK(!block.empty(), "read_block gave an empty block");
    bytes += block;
  }
  files.close(raw);
  FUZZ_CHECK(bytes == data.substr(0, data.find('\x1A')), "read_block lost or added bytes");
  FUZZ_CHECK(disk.open_handles() == 0, "a closed file left its handle open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::size_t block = 64;
  std::size_t repeat = 1;
  std::size_t read_limit = 0;
  if (input.size() >= 3) {
    block = 1 + static_cast<unsigned char>(input[0]) % 64;
    repeat = 1 + static_cast<unsigned char>(input[1]) % 16;
    read_limit = static_cast<unsigned char>(input[2]) % 128;
    input.remove_prefix(3);
  }
  // Enough for a line past the limit, and no more: long inputs are not repeated as often.
  if (!input.empty()) repeat = std::min(repeat, std::max<std::size_t>(1, 40000 / input.size()));
  std::string data;
  data.reserve(input.size() * repeat);
  for (std::size_t i = 0; i < repeat; ++i) data += input;

  const Lines expected = model(data);
  FUZZ_CHECK(by_reader(data, block, {}, false) == expected,
             "the reader differs from the line rules");
  FUZZ_CHECK(by_reader(data, 64 * 1024, input.substr(0, 16), true) == expected,
             "the reader with odd fills differs from the line rules");
  check_stretches(data, block, {}, expected);
  check_stretches(data, 64 * 1024, input.substr(0, 16), expected);
  if (expected.condition == 0) {
    std::vector<std::string> lines;
    try {
      lines = split_lines(data, block);
    } catch (const Condition&) {
      FUZZ_CHECK(false, "split_lines failed where the line rules do not");
    }
    FUZZ_CHECK(lines == expected.lines, "split_lines differs from the line rules");
  }
  check_files(data, read_limit, expected);
  return 0;
}
