/*
 * Turns packed bytes into vectors that a test can compare, by running a LineReader over an
 * in-memory source or by cutting a listing at its NULs.
 */
#include "testing/byte_views.h"

#include <algorithm>
#include <cstring>

#include "run/dos/line_rules.h"

namespace bultex {

namespace {

// Hands out a buffer at most block bytes at a time, as a file read in small blocks would.
class ViewSource final : public ByteSource {
 public:
  ViewSource(std::string_view data, std::size_t block) : data_(data), block_(block) {}
  std::size_t fill(char* buffer, std::size_t size) override {
    // Once data_ is used up this is 0, and the fill reports no bytes.
    const std::size_t n = std::min({size, block_, data_.size()});
    std::memcpy(buffer, data_.data(), n);
    data_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view data_;
  std::size_t block_;
};

}  // namespace

std::vector<std::string> split_lines(std::string_view data, std::size_t block_size) {
  ViewSource source(data, block_size);
  LineReader reader(block_size);
  std::vector<std::string> lines;
  while (!reader.at_end(source)) lines.push_back(reader.read_line(source));
  return lines;
}

std::vector<std::string> unpack_names(const std::string& packed) {
  std::vector<std::string> names;
  // Each name must end in a NUL. For "a\0b\0" the ends are 1 and 3, and the loop stops at offset
  // 4.
  for (std::size_t at = 0; at < packed.size();) {
    const std::size_t end = packed.find('\0', at);
    names.push_back(packed.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace bultex
