#include "view/page_renderer.h"

#include <gtest/gtest.h>

#include <string>

#include "view/cp437.h"

namespace bultex {
namespace {

// A grid that shows what the renderer asks of it in words: "{3}" a colour when it changes ({d}
// the default), a marked stretch in brackets, "|" a line end (or a wrap), "<CS>" a new screen,
// "[-- more --]" the pause.
class WordGrid final : public Grid {
 public:
  WordGrid() : Grid(-1) {}
  void new_screen() override {
    to_row_start();
    end_mark();
    out_ += "<CS>";
  }
  void begin_page(std::string_view, bool) override {}
  void end_page() override {}
  void finish() override { end_mark(); }

 private:
  void end_mark() {
    if (written_.marked) out_ += "]";
    written_ = Style{shown_colour_, false};
  }
  void put_style(Style from, Style to) override {
    if (from.marked && !to.marked) out_ += "]";
    if (to.marked && !from.marked) out_ += "[";
    if (!to.marked && to.colour != shown_colour_) {
      out_ +=
          to.colour == kDefaultColour ? std::string("{d}") : "{" + std::to_string(to.colour) + "}";
      shown_colour_ = to.colour;
    }
  }
  void put_ascii(std::string_view run) override { out_ += run; }
  void put_high(std::string_view run) override {
    for (char c : run) out_ += cp437_utf8(static_cast<unsigned char>(c));
  }
  void put_glyph(std::string_view utf8) override { out_ += utf8; }
  void put_row_end() override {
    end_mark();
    out_ += "|";
  }

  int shown_colour_ = kDefaultColour;
};

Expansions sample() {
  Expansions x;
  x.caller_first = text_cells("Robin");
  x.caller_last = text_cells("Mayfield");
  x.date = text_cells("12-24-26");
  x.time = text_cells("21:30");
  return x;
}

std::string shown(std::string_view page, std::optional<char> lead_in = '^', std::size_t piece = 0) {
  const CodeTable table = CodeTable::built_in();
  const Expansions x = sample();
  WordGrid grid;
  PageRenderer r(lead_in, table, x, grid);
  if (piece == 0) {
    r.feed(page);
  } else {
    for (std::size_t i = 0; i < page.size(); i += piece) r.feed(page.substr(i, piece));
  }
  r.finish();
  grid.finish();
  return grid.captured();
}

TEST(PageRenderer, ControlBytesAreMarkedGlyphs) {
  const std::pair<std::string, std::string> cases[] = {
      // page                      shown
      {"A\r\nB", "A|B"},                             // CR LF: the line end
      {"A\rB", "A[\xE2\x99\xAA]B"},                  // a lone CR: ♪
      {"A\nB", "A[\xE2\x97\x99]B"},                  // a lone LF: ◙
      {"A\n\rB", "A[\xE2\x97\x99\xE2\x99\xAA]B"},    // LF CR: both
      {"A\r\r\nB", "A[\xE2\x99\xAA]|B"},             // CR, then CR LF
      {"A\r", "A[\xE2\x99\xAA]"},                    // a CR that ends the page
      {std::string("A\0B", 3), "A[\xE2\x88\x85]B"},  // NUL: ∅
      {"A\x1A"
       "B",
       "A[\xE2\x86\x92]B"},  // Ctrl-Z: →, and what follows
      {"\x1B[2J\x1B[31mX", "[\xE2\x86\x90][2J[\xE2\x86\x90][31mX"},                // ESC: ←
      {"\x07\x08\x09\x0C", "[\xE2\x80\xA2\xE2\x97\x98\xE2\x97\x8B\xE2\x99\x80]"},  // •◘○♀
      {"A\x7F", "A[\xE2\x8C\x82]"},                                                // DEL: ⌂
      {"\x9B"
       "2J",
       "\xC2\xA2"
       "2J"},                                                    // 0x9B is ¢ in code page 437
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ╔═╗
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(shown(page), want) << page;
}

// Every byte below 32 but CR and LF, and 127, alone between two letters.
TEST(PageRenderer, EveryControlByteAloneIsItsMarkedGlyph) {
  for (int b = 0; b < 128; ++b) {
    if ((b >= 32 && b < 127) || b == '\r' || b == '\n') continue;
    const std::string page = std::string("x") + static_cast<char>(b) + "y";
    EXPECT_EQ(shown(page), "x[" + std::string(cp437_utf8(static_cast<unsigned char>(b))) + "]y")
        << b;
  }
}

TEST(PageRenderer, EachCodeOfTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      // page                 shown
      {"^CS^VN", "<CS>HollowBoard v2.10"},
      {"A^CSB", "A|<CS>B"},  // a new screen in mid-row starts a row of its own
      {"^PB", "[-- more --]"},
      {"x^PB", "x|[-- more --]"},
      {"^FN ^LN", "Robin Mayfield"},
      {"^FS ^LS", "Evangeline Thornbury"},
      {"^DT ^TM", "12-24-26 21:30"},
      {"^C1a^C2b^C3c^C4d^C5e^C6f^C7g^C8h", "{1}a{2}b{3}c{4}d{5}e{6}f{7}g{8}h"},
      {"^C9a^CAb^CBc^CCd^CDe^CEf^CFg^C0h", "{9}a{10}b{11}c{12}d{13}e{14}f{15}g{d}h"},
      {"^C3^C5x", "{5}x"},              // only the last colour before a cell is written
      {"^C2A\r\nB^C0C", "{2}A|B{d}C"},  // a colour goes on past the line end
      {"^C2^FN", "{2}Robin"},
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(shown(page), want) << page;
}

TEST(PageRenderer, LeadInsThatBeginNoCodeAreShownAsWrittenAndMarked) {
  const std::pair<std::string, std::string> cases[] = {
      // page              shown
      {"^Y^FN^C0, hi", "[^Y]Robin, hi"},  // a style slot holding Y
      {"^ C1x", "[^] C1x"},               // a style slot written with a blank
      {"^XZ!", "[^XZ]!"},                 // two letters, but no code of the table
      {"^c1x", "[^c1]x"},                 // codes are told apart by case
      {"x^2 = 4", "x[^2] = 4"},           // a lead-in in a message's text
      {"^^FN", "[^]Robin"},
      {"^", "[^]"},
      {"^C", "[^C]"},
      {"^\r\n", "[^]|"},
      {"^C\r\n", "[^C]|"},
      {"^\xCD", "[^]\xE2\x95\x90"},
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(shown(page), want) << page;
}

TEST(PageRenderer, LeadIns) {
  struct Case {
    std::string page;
    std::optional<char> lead_in;
    std::string shown;
  };
  const Case cases[] = {
      // page          lead-in         shown
      {"^FN CS", std::nullopt, "^FN CS"},  // no lead-in: no codes at all
      {"FN", std::nullopt, "FN"},
      {"@FN ^FN", '@', "Robin ^FN"},
      {"\xCD"
       "FN\xCD\xCD",
       '\xCD', "Robin[\xE2\x95\x90\xE2\x95\x90]"},  // a byte past 127
      {"\x1B"
       "FN\x1B[0m",
       '\x1B', "Robin[\xE2\x86\x90][0m"},  // ESC: marked either way
      {"\rFN\r\nx", '\r', "Robin|x"},      // a CR lead-in; CR LF is still the line end
      {"\nFN", '\n', "Robin"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.page, c.lead_in), c.shown) << c.page;
}

TEST(PageRenderer, RowsWrapAt80ColumnsAsAScreenWrapsThem) {
  const std::string x79(79, 'x');
  const std::string x80(80, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {x80 + "\r\nB", x80 + "|B"},     // 80 cells take one row
      {x80 + "y\r\nB", x80 + "|y|B"},  // the 81st begins the next
      {x79 + "^FN", x79 + "R|obin"},   // a name wraps where the row is full
      {x79 + "\xCD\xCD", x79 + "\xE2\x95\x90|\xE2\x95\x90"},
      {x80 + "\x01", x80 + "|[\xE2\x98\xBA]"},
      {std::string(200, 'z'),
       std::string(80, 'z') + "|" + std::string(80, 'z') + "|" + std::string(40, 'z')},
      {x79 + "^CSy", x79 + "|<CS>y"},
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(shown(page), want) << page;
}

// Pieces of any size, split in a code or a CR LF, read as the whole.
TEST(PageRenderer, PiecesReadAsTheWhole) {
  const std::string page =
      "^CS^VN\r\n^C6^FN^C0, please read!\r\n\r\n^PB\r\n^C5\xCD\xCD\xCD^C0\r\n^Y^ C1\r\n"
      "A\rB\nC\x1B[2J^";
  const std::string whole = shown(page);
  for (std::size_t piece : {1, 2, 3, 5, 7}) EXPECT_EQ(shown(page, '^', piece), whole) << piece;
}

// A page of one line a megabyte long is shown whole, in rows of 80.
TEST(PageRenderer, LongLines) {
  const std::string page(1 << 20, 'L');
  const std::string out = shown(page);
  EXPECT_EQ(out.size(), page.size() + page.size() / 80);
  EXPECT_EQ(out.find('|'), 80u);
}

}  // namespace
}  // namespace bultex
