#include "view/page_renderer.h"

#include "view/cp437.h"

namespace bultex {

namespace {

constexpr unsigned char kCr = 13;
constexpr unsigned char kLf = 10;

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

// Shows the text from i on up to the next byte that needs a look of its own; returns where that
// is.
std::size_t PageRenderer::text_run(std::string_view bytes, std::size_t i) {
  const std::size_t start = i;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size() && !special_[at(i)]) ++i;
  if (i > start) grid_.ascii(bytes.substr(start, i - start));
  if (i < bytes.size() && at(i) >= 128 && !(lead_in_ && bytes[i] == *lead_in_)) {
    const std::size_t high = i;
    while (i < bytes.size() && at(i) >= 128 && !(lead_in_ && bytes[i] == *lead_in_)) ++i;
    grid_.high(bytes.substr(high, i - high));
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
    if (i == bytes.size()) break;
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!special_[b]) continue;  // text again after a run of bytes 128 to 255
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
