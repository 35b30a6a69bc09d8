#include "run/dos/line_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "run/failure.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bultex {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

bool is_special(char c) {
  return c == kCr || c == kLf || c == 0 || c == kCtrlZ;
}

// Where the first special byte in [i, end) is, or end. Sixteen bytes at a time where the
// processor compares them in one step; elsewhere eight at a time: every special byte is below 32,
// so a word without such a byte is passed over whole, and only a word with one (a tab, say, or a
// line end) is looked at byte by byte.
std::size_t next_special(const char* bytes, std::size_t i, std::size_t end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(kCr);
  const __m128i lf = _mm_set1_epi8(kLf);
  const __m128i nul = _mm_setzero_si128();
  const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, ctrl_z)));
    if (const int mask = _mm_movemask_epi8(hit))
      return i + static_cast<unsigned>(__builtin_ctz(mask));
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  for (; i + 8 <= end; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (((word - kOnes * 32) & ~word & kHighs) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (is_special(bytes[k])) return k;
    }
  }
#endif
  while (i < end && !is_special(bytes[i])) ++i;
  return i;
}

void append_checked(std::string& line, const char* bytes, std::size_t n) {
  if (line.size() + n > kMaxLine) fail(kIllegalFunctionCall);
  line.append(bytes, n);
}

}  // namespace

LineReader::LineReader(std::size_t block_size)
    : block_size_(block_size), buffer_(new char[block_size]) {}

bool LineReader::refill(ByteSource& source) {
  if (physical_end_) return false;
  pos_ = 0;
  len_ = source.fill(buffer_.get(), block_size_);
  if (len_ == 0) physical_end_ = true;
  return len_ > 0;
}

bool LineReader::to_next_byte(ByteSource& source) {
  while (!data_end_) {
    if (pos_ == len_ && !refill(source)) return false;
    const char c = buffer_[pos_];
    if (c == 0) {
      ++pos_;
      continue;
    }
    if (skip_lf_) {
      skip_lf_ = false;
      if (c == kLf) {
        ++pos_;
        continue;
      }
    }
    if (c == kCtrlZ) {
      data_end_ = true;
      return false;
    }
    return true;
  }
  return false;
}

bool LineReader::at_end(ByteSource& source) {
  return !to_next_byte(source);
}

std::string LineReader::read_line(ByteSource& source) {
  if (!to_next_byte(source)) fail(kInputPastEnd);
  std::string line;
  bool after_lf = false;  // the last byte of the line is an LF that did not end anything
  for (;;) {
    if (pos_ == len_ && !refill(source)) return line;
    const char* const block = buffer_.get();
    const std::size_t i = next_special(block, pos_, len_);
    if (i > pos_) {
      append_checked(line, block + pos_, i - pos_);
      after_lf = false;
      pos_ = i;
    }
    if (pos_ == len_) continue;
    const char c = block[pos_];
    if (c == kCtrlZ) {
      data_end_ = true;
      return line;
    }
    ++pos_;
    if (c == 0) continue;
    if (c == kLf) {
      append_checked(line, &c, 1);
      after_lf = true;
    } else if (after_lf) {  // a CR directly after a lone LF stays too
      append_checked(line, &c, 1);
      after_lf = false;
    } else {
      skip_lf_ = true;
      return line;
    }
  }
}

std::string_view LineReader::read_plain_lines(ByteSource& source) {
  if (!to_next_byte(source)) return {};
  const char* const block = buffer_.get();
  const std::size_t start = pos_;
  std::size_t line = pos_;  // start of the line being looked at
  for (;;) {
    const std::size_t i = next_special(block, line, len_);
    if (i + 1 >= len_ || block[i] != kCr || block[i + 1] != kLf || i - line > kMaxLine) break;
    line = i + 2;
  }
  pos_ = line;
  return std::string_view(block + start, line - start);
}

bool LineReader::read_block(ByteSource& source, std::string& out) {
  out.clear();
  if (data_end_) return false;
  if (skip_lf_) {
    if (pos_ == len_) refill(source);
    if (pos_ < len_ && buffer_[pos_] == kLf) ++pos_;
    skip_lf_ = false;
  }
  if (pos_ == len_ && !refill(source)) return false;
  const char* const start = buffer_.get() + pos_;
  const void* z = std::memchr(start, kCtrlZ, len_ - pos_);
  const std::size_t n =
      z ? static_cast<std::size_t>(static_cast<const char*>(z) - start) : len_ - pos_;
  out.assign(start, n);
  pos_ += n;
  if (z) data_end_ = true;
  return n > 0;
}

std::string_view LineReader::read_raw(ByteSource& source) {
  if (pos_ == len_ && !refill(source)) return {};
  const std::string_view out(buffer_.get() + pos_, len_ - pos_);
  pos_ = len_;
  return out;
}

}  // namespace bultex
