// The line rules of text files, incremental: a buffered reader over any byte source.
//
//   A CR ends a line and is not part of it; an LF directly after that CR goes with it.
//   An LF that does not follow a line-ending CR stays in the line, and so does a CR directly
//   after such an LF:            "A\nB"      => one line "A\nB"
//                                "A\n\rB\r"  => one line "A\n\rB"
//   NUL bytes are not part of the data at all: "A\0B\r\0\n" => "AB", and nothing after it.
//   The data ends at the physical end or at the first Ctrl-Z (26), whichever comes first:
//                                "A\r\n\x1A" "B\r\n" => "A" only
//   A last line without CR is a line: "A\r\nB" => "A", "B". There is no phantom line after a
//   final CR LF, and an empty source has no line at all.
//   A line over 32,766 bytes is condition 5; reading with no line left is condition 62.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bultex {

// Where the bytes come from: fills at most size bytes, returns the count, 0 at the physical end.
// Errors are the source's own to raise.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t fill(char* buffer, std::size_t size) = 0;
};

constexpr std::size_t kMaxLine = 32766;

class LineReader {
 public:
  explicit LineReader(std::size_t block_size = 64 * 1024);

  // True when no further byte can be read: the physical end, or the next byte is Ctrl-Z.
  // Consumes nothing that a later read would return.
  bool at_end(ByteSource& source);
  std::string read_line(ByteSource& source);
  // The next stretch of ordinary lines as it stands in the buffer, line ends included: lines of
  // at most kMaxLine bytes, each ended by CR LF, with no NUL, Ctrl-Z or other CR or LF in them.
  // Such a stretch reads as its lines and writes back as the same bytes. Empty when the next
  // line is not an ordinary one, or not whole in the buffer (read_line takes it), or none is left.
  // The view holds until the next read.
  std::string_view read_plain_lines(ByteSource& source);
  // The next raw bytes up to the data end (NULs included); false when none are left.
  bool read_block(ByteSource& source, std::string& out);
  // The next bytes as the file holds them, to its physical end: a Ctrl-Z and whatever follows
  // it, NULs and line ends, all as they stand. Empty when none are left. For a file read only so
  // (a line read before leaves a CR's LF to it). The view holds until the next read.
  std::string_view read_raw(ByteSource& source);

 private:
  bool refill(ByteSource& source);
  // Moves past NULs and the LF of a CR LF; false at the data end.
  bool to_next_byte(ByteSource& source);

  std::size_t block_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool physical_end_ = false;
  bool data_end_ = false;  // a Ctrl-Z was met
  bool skip_lf_ = false;   // the last line ended in a CR: an LF next belongs to it
};

}  // namespace bultex
