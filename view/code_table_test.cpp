#include "view/code_table.h"

#include <gtest/gtest.h>

namespace bultex {
namespace {

std::string plain(const CellText& text) {
  std::string out;
  for (const TextCell& cell : text) out += cell.glyph;
  return out;
}

// A code's action in words: "colour 3", "colour default", "text Evangeline", "screen", ...,
// "-" for no code.
std::string action_of(const CodeTable& table, std::string_view code) {
  const CodeAction* a = table.find(code[0], code[1]);
  if (a == nullptr) return "-";
  switch (a->kind) {
    case CodeKind::colour:
      return a->colour == kDefaultColour ? "colour default" : "colour " + std::to_string(a->colour);
    case CodeKind::text:
      return "text " + plain(a->text);
    case CodeKind::screen:
      return "screen";
    case CodeKind::more:
      return "more";
    case CodeKind::caller_first:
      return "caller-first";
    case CodeKind::caller_last:
      return "caller-last";
    case CodeKind::date:
      return "date";
    case CodeKind::time:
      return "time";
  }
  return "?";
}

TEST(CodeTable, BuiltInCodes) {
  const CodeTable table = CodeTable::built_in();
  const std::pair<const char*, const char*> cases[] = {
      // code  action
      {"CS", "screen"},
      {"PB", "more"},
      {"FN", "caller-first"},
      {"LN", "caller-last"},
      {"FS", "text Evangeline"},
      {"LS", "text Thornbury"},
      {"DT", "date"},
      {"TM", "time"},
      {"VN", "text HollowBoard v2.10"},
      {"C0", "colour default"},
      {"C1", "colour 1"},   // blue
      {"C4", "colour 4"},   // red
      {"C6", "colour 6"},   // brown
      {"C7", "colour 7"},   // light grey
      {"C8", "colour 8"},   // dark grey
      {"C9", "colour 9"},   // light blue
      {"CA", "colour 10"},  // light green
      {"CE", "colour 14"},  // yellow
      {"CF", "colour 15"},  // white
      // Not codes of the table: shown as written, marked.
      {"Cf", "-"},  // case counts
      {"c1", "-"},
      {"CG", "-"},
      {"Y^", "-"},  // a style slot holding Y, the lead-in ^ after it
      {" C", "-"},  // a style slot written with a blank
      {"XX", "-"},
  };
  for (const auto& [code, action] : cases) EXPECT_EQ(action_of(table, code), action) << code;
}

TEST(CodeTable, SysopLines) {
  struct Case {
    const char* line;
    const char* error;  // "" when the line is taken
    const char* code;   // the code to look at after it
    const char* action;
  };
  const Case cases[] = {
      // line                            error                              code  action
      {"", "", "C1", "colour 1"},
      {"   ", "", "C1", "colour 1"},
      {"; C1 colour 12", "", "C1", "colour 1"},  // a comment
      {"C1 colour 12", "", "C1", "colour 12"},
      {"  C1   colour   12  ", "", "C1", "colour 12"},
      {"C1 color 0", "", "C1", "colour 0"},
      {"C0 colour default", "", "C0", "colour default"},
      {"FS text Alice", "", "FS", "text Alice"},
      {"FS text  two blanks ", "", "FS", "text  two blanks "},  // after exactly one blank
      {"FS text", "", "FS", "text "},                           // shows nothing
      {"XY text <b>&amp;</b>", "", "XY", "text <b>&amp;</b>"},
      {"c1 colour 4", "", "c1", "colour 4"},
      {"Q9 screen", "", "Q9", "screen"},
      {"PB none", "", "PB", "-"},
      {"FN caller-last", "", "FN", "caller-last"},
      {"DT time", "", "DT", "time"},
      {"ZZ more", "", "ZZ", "more"},
      {"C1 colour 16", "a colour is 0 to 15 or default, not \"16\"", "C1", "colour 1"},
      {"C1 colour -1", "a colour is 0 to 15 or default, not \"-1\"", "C1", "colour 1"},
      {"C1 colour", "a colour is 0 to 15 or default, not \"\"", "C1", "colour 1"},
      {"C1 colour 1 2", "a colour is 0 to 15 or default, not \"1 2\"", "C1", "colour 1"},
      {"C11 colour 1", "a code is two letters or digits, not \"C11\"", "C1", "colour 1"},
      {"C colour 1", "a code is two letters or digits, not \"C\"", "C1", "colour 1"},
      {"C- colour 1", "a code is two letters or digits, not \"C-\"", "C1", "colour 1"},
      {"\xCD\xCD colour 1", "a code is two letters or digits, not \"\xCD\xCD\"", "C1", "colour 1"},
      {"CS screen now", "screen takes no value", "CS", "screen"},
      {"PB none x", "none takes no value", "PB", "more"},
      {"C1 blink",
       "no such action: \"blink\" (colour, text, screen, more, caller-first, "
       "caller-last, date, time or none)",
       "C1", "colour 1"},
      {"C1",
       "no such action: \"\" (colour, text, screen, more, caller-first, caller-last, "
       "date, time or none)",
       "C1", "colour 1"},
  };
  for (const Case& c : cases) {
    CodeTable table = CodeTable::built_in();
    EXPECT_EQ(table.apply_line(c.line), c.error) << c.line;
    EXPECT_EQ(action_of(table, c.code), c.action) << c.line;
  }
}

// A code taken out and set again, over and over, keeps its one place.
TEST(CodeTable, CodesSetAndTakenOutAgainAndAgain) {
  CodeTable table = CodeTable::built_in();
  for (int i = 0; i < 70000; ++i) {
    ASSERT_EQ(table.apply_line(i % 2 ? "C1 none" : "C1 colour 5"), "");
  }
  EXPECT_EQ(action_of(table, "C1"), "-");
  EXPECT_EQ(table.apply_line("C1 colour 3"), "");
  EXPECT_EQ(action_of(table, "C1"), "colour 3");
  EXPECT_EQ(action_of(table, "C2"), "colour 2");
}

}  // namespace
}  // namespace bultex
