#include "view/page_renderer.h"

#include "view/cp437.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bultex {

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

// Where the first byte from i on lies that is below 32 or above 126 or the lead-in, or the end.
// Sixteen bytes at a time where the processor compares them in one step (bytes past 127 are
// below 32 as signed bytes).
std::size_t next_special(std::string_view bytes, std::size_t i, const bool* special,
                         std::optional<char> lead_in) {
  const char* const p = bytes.data();
  const std::size_t end = bytes.size();
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(32);
  const __m128i del = _mm_set1_epi8(127);
  const __m128i lead = _mm_set1_epi8(lead_in ? *lead_in : 127);
  for (; i + 16 <= end; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(v, lead)));
    if (const int mask = _mm_movemask_epi8(hit))
      return i + static_cast<unsigned>(__builtin_ctz(mask));
  }
#else
  (void)lead_in;
#endif
  while (i < end && !special[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

}  // namespace

PageRenderer::PageRenderer(std::optional<char> lead_in, const CodeTable& codes,
                           const Expansions& expansions, Grid& grid)
    : lead_in_(lead_in), codes_(codes), expansions_(expansions), grid_(grid) {
  for (int b = 0; b < 256; ++b) special_[b] = b < 32 || b >= 127;
  if (lead_in_) special_[static_cast<unsigned char>(*lead_in_)] = true;
}

void PageRenderer::control(unsigned char byte) {
  grid_.glyph(cp437_utf8(byte), true);
}

void PageRenderer::lone_cr() {
  if (lead_in_ && *lead_in_ == '\r') {
    state_ = State::after_lead_in;  // a CR lead-in, where no LF made it a line end
    return;
  }
  control(kCr);
  state_ = State::text;
}

void PageRenderer::not_a_code(std::string_view after) {
  grid_.glyph(cp437_utf8(static_cast<unsigned char>(*lead_in_)), true);
  for (const char c : after) grid_.glyph(cp437_utf8(static_cast<unsigned char>(c)), true);
}

void PageRenderer::code(char first, char second) {
  const CodeAction* action = codes_.find(first, second);
  if (action == nullptr) {
    const char after[2] = {first, second};
    not_a_code(std::string_view(after, 2));
    return;
  }
  switch (action->kind) {
    case CodeKind::colour:
      grid_.colour(action->colour);
      break;
    case CodeKind::text:
      grid_.text(action->text);
      break;
    case CodeKind::screen:
      grid_.new_screen();
      break;
    case CodeKind::more:
      stopped_ = !grid_.more();
      break;
    case CodeKind::caller_first:
      grid_.text(expansions_.caller_first);
      break;
    case CodeKind::caller_last:
      grid_.text(expansions_.caller_last);
      break;
    case CodeKind::date:
      grid_.text(expansions_.date);
      break;
    case CodeKind::time:
      grid_.text(expansions_.time);
      break;
  }
}

// Shows the text from i on, lines ended by CR LF, codes and bytes 128 to 255 included, up to the
// next byte that needs a look of its own (or a pause the reader stopped at); returns where that
// is. Most of a page goes by here, without a turn through the states.
std::size_t PageRenderer::text_run(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const auto is_lead_in = [&](std::size_t k) { return lead_in_ && bytes[k] == *lead_in_; };
  while (i < bytes.size()) {
    const std::size_t start = i;
    i = next_special(bytes, i, special_, lead_in_);
    if (i > start) grid_.ascii(bytes.substr(start, i - start));
    if (i == bytes.size()) break;
    if (at(i) == kCr && i + 1 < bytes.size() && at(i + 1) == kLf) {
      grid_.line_end();
      i += 2;
    } else if (is_lead_in(i) && i + 2 < bytes.size() && is_code_character(bytes[i + 1]) &&
               is_code_character(bytes[i + 2])) {
      code(bytes[i + 1], bytes[i + 2]);
      i += 3;
      if (stopped_) break;
    } else if (at(i) >= 128 && !is_lead_in(i)) {
      const std::size_t high = i;
      while (i < bytes.size() && at(i) >= 128 && !is_lead_in(i)) ++i;
      grid_.high(bytes.substr(high, i - high));
    } else {
      break;
    }
  }
  return i;
}

void PageRenderer::feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && !stopped_) {
    const char c = bytes[i];
    switch (state_) {
      case State::after_cr:
        if (static_cast<unsigned char>(c) == kLf) {
          grid_.line_end();
          state_ = State::text;
          ++i;
        } else {
          lone_cr();
        }
        continue;
      case State::after_lead_in:
        if (is_code_character(c)) {
          first_ = c;
          state_ = State::after_first;
          ++i;
        } else {
          not_a_code({});
          state_ = State::text;
        }
        continue;
      case State::after_first:
        if (is_code_character(c)) {
          code(first_, c);
          ++i;
        } else {
          not_a_code(std::string_view(&first_, 1));
        }
        state_ = State::text;
        continue;
      case State::text:
        break;
    }
    i = text_run(bytes, i);
    if (i == bytes.size() || stopped_) break;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == kCr) {
      state_ = State::after_cr;  // a line end when an LF follows
    } else if (lead_in_ && bytes[i] == *lead_in_) {
      state_ = State::after_lead_in;
    } else if (b < 32 || b == 127) {
      control(b);
    }
    ++i;
  }
}

void PageRenderer::finish() {
  if (stopped_) return;
  if (state_ == State::after_cr) lone_cr();
  if (state_ == State::after_lead_in) not_a_code({});
  if (state_ == State::after_first) not_a_code(std::string_view(&first_, 1));
  state_ = State::text;
}

}  // namespace bultex
