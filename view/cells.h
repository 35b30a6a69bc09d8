// What the viewer puts on the screen besides a page's own bytes: colours, and texts that fill
// cells (a caller's name, a text of the code table), each cell's glyph in UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bultex {

// The PC text colours, 0 black to 15 white; the screen's own colour (a PC's light grey, the
// terminal's default) is kDefaultColour.
constexpr int kDefaultColour = -1;

struct TextCell {
  std::string glyph;    // one character, UTF-8
  bool marked = false;  // a control character shown as a mark
};

struct CellText {
  std::vector<TextCell> cells;
  std::string joined;   // every cell's glyph, one after another
  bool marked = false;  // some cell is marked

  std::size_t size() const { return cells.size(); }
  bool empty() const { return cells.empty(); }
  auto begin() const { return cells.begin(); }
  auto end() const { return cells.end(); }
};

// A text as cells: UTF-8 where its bytes are valid UTF-8, each other byte as its code page 437
// glyph; control characters (bytes below 32 and 127 as their code page 437 glyphs, U+0080 to
// U+009F as U+FFFD) marked, as they are in a page. One cell a character.
//   "Jörg" (UTF-8) => J ö r g    "J\x94rg" => J ö r g    "A\x1b[2J" => A ←(marked) [ 2 J
CellText text_cells(std::string_view text);

}  // namespace bultex
