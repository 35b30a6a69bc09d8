// A page's bytes as a caller sees them, onto a grid: code page 437 glyphs, CR LF as the line
// end, display codes (the lead-in and two letters or digits) expanded by the code table. Nothing
// of a page reaches the output as a control byte: every byte below 32 (but the CR LF of a line
// end) and 127 is shown as its code page 437 glyph, marked: a lone CR as "♪", a lone LF as "◙",
// Ctrl-Z as "→", ESC as "←", NUL as "∅". A lead-in that begins no code of the table is shown as
// written, marked, with the letters or digits after it (at most two): a style slot's typo
// stands out. With no lead-in every byte is shown as written.
//
// The bytes may come in pieces of any size (a code or a CR LF split between two pieces reads
// as one); feed them in order, then finish.
#pragma once

#include <optional>
#include <string_view>

#include "view/cells.h"
#include "view/code_table.h"
#include "view/grid.h"

namespace bultex {

// What the caller-dependent codes stand for in this view.
struct Expansions {
  CellText caller_first;
  CellText caller_last;
  CellText date;
  CellText time;
};

class PageRenderer {
 public:
  PageRenderer(std::optional<char> lead_in, const CodeTable& codes, const Expansions& expansions,
               Grid& grid);

  void feed(std::string_view bytes);
  // The page's end: what a piece left open (a CR, a lead-in) is shown as it stands.
  void finish();
  // The reader asked to stop at a pause; what is fed then is not shown.
  bool stopped() const { return stopped_; }

 private:
  enum class State { text, after_cr, after_lead_in, after_first };

  void control(unsigned char byte);
  // A lead-in that begins no code, with the letters or digits after it.
  void not_a_code(std::string_view after);
  void code(char first, char second);
  void lone_cr();
  std::size_t text_run(std::string_view bytes, std::size_t i);

  std::optional<char> lead_in_;
  const CodeTable& codes_;
  const Expansions& expansions_;
  Grid& grid_;
  State state_ = State::text;
  char first_ = 0;  // the code's first character, after_first
  bool stopped_ = false;
  bool special_[256];  // the bytes that end a run of ASCII text
};

}  // namespace bultex
