#include "view/cells.h"

#include "view/cp437.h"

namespace bultex {

namespace {

// The length of the valid UTF-8 sequence at the start of bytes and its code point; 0 when the
// first byte does not begin one (overlong forms, surrogates and code points past U+10FFFF are
// not valid).
std::size_t utf8_sequence(std::string_view bytes, char32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = b(0);
  std::size_t size = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < size) return 0;
  for (std::size_t i = 1; i < size; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return size;
}

}  // namespace

CellText text_cells(std::string_view text) {
  CellText cells;
  while (!text.empty()) {
    const auto first = static_cast<unsigned char>(text[0]);
    TextCell cell;
    char32_t cp = 0;
    std::size_t size = first >= 0x80 ? utf8_sequence(text, cp) : 0;
    if (size == 0) {
      size = 1;
      cell.glyph = cp437_utf8(first);
      cell.marked = first < 32 || first == 127;
    } else if (cp < 0xA0) {
      append_utf8(cell.glyph, 0xFFFD);  // a C1 control character
      cell.marked = true;
    } else {
      cell.glyph.assign(text.substr(0, size));
    }
    cells.joined += cell.glyph;
    cells.marked = cells.marked || cell.marked;
    cells.cells.push_back(std::move(cell));
    text.remove_prefix(size);
  }
  return cells;
}

}  // namespace bultex
