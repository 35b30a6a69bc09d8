// The code table: what the board puts in the stead of each display code (the lead-in and two
// letters or digits) when it shows a page to a caller. The program writes the codes and never
// expands one; this table is the viewer's assumption about a typical board, which the sysop may
// change code by code with a file of lines "CODE ACTION [VALUE]" (see bultex-view(1)).
//
// Built in:  CS a new screen   PB a pause ("-- more --")   FN LN the caller's first and last
//            name   FS LS the sender's   DT TM the date and time   VN the board's version text
//            C0 the screen's own colour   C1 to C9, CA to CF the PC text colours 1 to 15
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/cells.h"

namespace bultex {

enum class CodeKind {
  colour,        // the colour of the text that follows
  text,          // a fixed text
  screen,        // the screen is cleared: a new screen begins
  more,          // the board waits for a key
  caller_first,  // the caller's first name
  caller_last,   // the caller's last name
  date,          // today's date, or the one given
  time,          // the time now, or the one given
};

struct CodeAction {
  CodeKind kind = CodeKind::text;
  int colour = kDefaultColour;  // of a colour
  CellText text;                // of a text
};

// A letter or digit of ASCII: what a code is made of.
constexpr bool is_code_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

class CodeTable {
 public:
  // The built-in table above.
  static CodeTable built_in();

  // The action of a code, or nothing when the two characters are no code of the table. Codes
  // are told apart by case: "c1" is not "C1".
  const CodeAction* find(char first, char second) const {
    const int16_t i = index_[key(first, second)];
    if (i < 0 || !defined_[static_cast<std::size_t>(i)]) return nullptr;
    return &actions_[static_cast<std::size_t>(i)];
  }

  // Applies one line of a sysop's table: a comment (";" first) or a blank line changes nothing;
  // "CODE none" takes the code out of the table; any other line sets the code's action:
  //   C1 colour 12        FN caller-first     DT date      CS screen
  //   C0 colour default   LN caller-last      TM time      PB more
  //   VN text Lantern Hollow BBS (the rest of the line after one blank, as it stands)
  // Returns what is wrong with the line, or the empty text.
  std::string apply_line(std::string_view line);

 private:
  CodeTable() { index_.fill(-1); }
  static std::size_t key(char first, char second) {
    return static_cast<std::size_t>(static_cast<unsigned char>(first)) << 8 |
           static_cast<unsigned char>(second);
  }
  void set(std::string_view code, CodeAction action);

  // By the code's two bytes: the place of its action, or -1. A code keeps its place once given
  // one, so that a table that sets and takes out codes over and over stays the size of its codes.
  std::array<int16_t, 65536> index_;
  std::vector<CodeAction> actions_;
  std::vector<bool> defined_;  // by place: not taken out
};

}  // namespace bultex
