#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "view/html_grid.h"
#include "view/page_renderer.h"
#include "view/terminal_grid.h"

namespace bultex {
namespace {

Expansions with_caller(std::string_view first, std::string_view last) {
  Expansions x;
  x.caller_first = text_cells(first);
  x.caller_last = text_cells(last);
  x.date = text_cells("12-24-26");
  x.time = text_cells("21:30");
  return x;
}

std::string on_grid(Grid& grid, std::string_view page, const CodeTable& table,
                    const Expansions& x) {
  PageRenderer r('^', table, x, grid);
  grid.begin_page("PAGE.NWS", false);
  r.feed(page);
  r.finish();
  grid.end_page();
  grid.finish();
  return grid.captured();
}

std::string terminal(std::string_view page, bool colours) {
  TerminalGrid grid(-1, colours);
  return on_grid(grid, page, CodeTable::built_in(), with_caller("Robin", "Mayfield"));
}

TEST(TerminalGrid, ColoursAsSgrOnlyWhereAsked) {
  struct Case {
    std::string page;
    std::string coloured;
    std::string plain;
  };
  const Case cases[] = {
      // page                  with colours                                  without
      {"A", "A\n", "A\n"},  // a last row without its line end gets one
      {"A\r\n", "A\n", "A\n"},
      {"^C1A^C0B\r\n", "\x1b[0;34mA\x1b[0mB\n", "AB\n"},
      // each row that carries a colour ends in a reset, and the next takes the colour again
      {"^C2A\r\nB\r\n", "\x1b[0;32mA\x1b[0m\n\x1b[0;32mB\x1b[0m\n", "A\nB\n"},
      {"^C2\r\n^C0B\r\n", "\nB\n", "\nB\n"},  // a colour with no cell writes nothing
      {"x\x01\x02y", "x\x1b[0;7m\xE2\x98\xBA\xE2\x98\xBB\x1b[0my\n",
       "x\xE2\x98\xBA\xE2\x98\xBBy\n"},
      {"^C4\x1b[2J", "\x1b[0;7m\xE2\x86\x90\x1b[0;31m[2J\x1b[0m\n", "\xE2\x86\x90[2J\n"},
      {"^Y^FN", "\x1b[0;7m^Y\x1b[0mRobin\n", "^YRobin\n"},
      {"^PB\r\n", "\x1b[0;7m-- more --\x1b[0m\n", "-- more --\n"},
      {"^CS^C3x",
       "\x1b[0;7m" + std::string(33, '~') + " new screen " + std::string(35, '~') +
           "\x1b[0m\n\x1b[0;36mx\x1b[0m\n",
       std::string(33, '~') + " new screen " + std::string(35, '~') + "\nx\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal(c.page, true), c.coloured) << c.page;
    EXPECT_EQ(terminal(c.page, false), c.plain) << c.page;
  }
}

TEST(TerminalGrid, ThePcColoursInTheirSgrNames) {
  // PC: 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 light grey, 8 to F the bright ones.
  const char* const sgr[] = {"34", "32", "36", "31", "35", "33", "37", "90",
                             "94", "92", "96", "91", "95", "93", "97"};
  const std::string digits = "123456789ABCDEF";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::string page = std::string("^C") + digits[i] + "x";
    EXPECT_EQ(terminal(page, true), "\x1b[0;" + std::string(sgr[i]) + "mx\x1b[0m\n") << page;
  }
}

// Whatever a page holds, the bytes below 32 on the terminal are line ends and the ESC of the
// viewer's own SGR sequences.
TEST(TerminalGrid, NothingButLineEndsAndSgr) {
  std::string page;
  for (int i = 0; i < 4; ++i) {
    for (int b = 0; b < 256; ++b) page += static_cast<char>(b);
    page +=
        "^C3^Y^ ^FN\x1b[6n\x1b]0;title\x07\x9b"
        "2J\r\n";
  }
  const std::string out = terminal(page, true);
  const std::string without_sgr = std::regex_replace(out, std::regex("\x1b\\[0(;[0-9]+)?m"), "");
  for (const char c : without_sgr) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 32 || b == '\n') << "byte " << int(b);
    EXPECT_NE(b, 127);
  }
  // Nor a C1 control: U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  EXPECT_FALSE(std::regex_search(without_sgr, std::regex("\xC2[\x80-\x9F]")));
}

std::string html(std::string_view page, const CodeTable& table, const Expansions& x,
                 bool colours = true) {
  HtmlGrid grid(-1, colours, "bultex-view: A&B <x>");
  return on_grid(grid, page, table, x);
}

// The rows of the page: what stands between <pre class="screen"> and </pre>.
std::string rows(const std::string& doc) {
  const std::string open = "<pre class=\"screen\">\n";
  std::string out;
  for (std::size_t at = doc.find(open); at != std::string::npos; at = doc.find(open, at)) {
    at += open.size();
    const std::size_t end = doc.find("</pre>", at);
    out += doc.substr(at, end - at) + "#";
    at = end;
  }
  return out;
}

TEST(HtmlGrid, EveryByteAndEveryTextIsEscaped) {
  CodeTable table = CodeTable::built_in();
  ASSERT_EQ(table.apply_line("XY text <b>&amp;</b>"), "");
  const Expansions x = with_caller("<script>alert(1)</script>", "O'Neil&\"Co\"");
  struct Case {
    const char* page;
    const char* rows;
  };
  const Case cases[] = {
      // page                       rows
      {"<b>&amp;</b>\r\n", "&lt;b&gt;&amp;amp;&lt;/b&gt;\n#"},
      {"^FN ^LN", "&lt;script&gt;alert(1)&lt;/script&gt; O'Neil&amp;\"Co\"#"},
      {"^XY", "&lt;b&gt;&amp;amp;&lt;/b&gt;#"},
      {"^C3<&>", "<span class=\"f3\">&lt;&amp;&gt;</span>#"},
      {"\x3c\x01\x3e", "&lt;<span class=\"m\">\xE2\x98\xBA</span>&gt;#"},
      {"</pre><pre>", "&lt;/pre&gt;&lt;pre&gt;#"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(html(c.page, table, x)), c.rows) << c.page;

  const std::string doc = html("x", table, x);
  EXPECT_NE(doc.find("<title>bultex-view: A&amp;B &lt;x&gt;</title>"), std::string::npos);
  EXPECT_EQ(doc.find("<script"), std::string::npos);
  EXPECT_EQ(doc.find("http"), std::string::npos);  // nothing fetched from outside
  EXPECT_EQ(doc.find("url("), std::string::npos);
}

TEST(HtmlGrid, ScreensRowsAndColours) {
  const CodeTable table = CodeTable::built_in();
  const Expansions x = with_caller("Robin", "Mayfield");
  struct Case {
    const char* page;
    bool colours;
    std::string rows;
  };
  const Case cases[] = {
      // page                         colours  rows (# ends a screen)
      {"", true, "#"},  // an empty page: one empty screen
      {"^CS^VN\r\nx", true, "HollowBoard v2.10\nx#"},
      {"a^CSb^CSc", true, "a#b#c#"},  // a screen for each clear
      {"^CS\r\nx", true, "\nx#"},     // a line end on the cleared screen: an empty first row
      {"^C2A\r\nB^C0C\r\n", true,
       "<span class=\"f2\">A</span>\n<span class=\"f2\">B</span>C\n#"},  // rows in their own
      {"^C2A\r\nB^C0C\r\n", false, "A\nBC\n#"},
      {"^CEx^PB", true, "<span class=\"fe\">x</span>\n<span class=\"m\">-- more --</span>#"},
      {"^C1\xB0\xB1\xB2\xDB", true,
       "<span class=\"f1\">\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88</span>#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows(html(c.page, table, x, c.colours)), c.rows) << c.page;
  }
  const std::string long_row = rows(html(std::string(170, 'w'), table, x));
  EXPECT_EQ(long_row,
            std::string(80, 'w') + "\n" + std::string(80, 'w') + "\n" + std::string(10, 'w') + "#");
}

}  // namespace
}  // namespace bultex
