#include "view/cp437.h"

#include <gtest/gtest.h>

#include <set>

#include "view/cells.h"

namespace bultex {
namespace {

TEST(CodePage437, GlyphsOfEveryKindOfByte) {
  struct Case {
    unsigned char byte;
    char32_t glyph;
    const char* utf8;
  };
  const Case cases[] = {
      // byte  glyph    UTF-8
      {0x00, 0x2205, "\xE2\x88\x85"},  // NUL: a mark, where a PC shows a blank
      {0x01, 0x263A, "\xE2\x98\xBA"},  // ☺
      {0x07, 0x2022, "\xE2\x80\xA2"},  // •, not the bell
      {0x09, 0x25CB, "\xE2\x97\x8B"},  // ○, not a tab
      {0x0A, 0x25D9, "\xE2\x97\x99"},  // ◙
      {0x0D, 0x266A, "\xE2\x99\xAA"},  // ♪
      {0x1A, 0x2192, "\xE2\x86\x92"},  // → (Ctrl-Z)
      {0x1B, 0x2190, "\xE2\x86\x90"},  // ← (ESC)
      {0x1F, 0x25BC, "\xE2\x96\xBC"},  // ▼
      {0x20, 0x20, " "},
      {0x41, 0x41, "A"},
      {0x7E, 0x7E, "~"},
      {0x7F, 0x2302, "\xE2\x8C\x82"},  // ⌂ (DEL)
      {0x80, 0x00C7, "\xC3\x87"},      // Ç
      {0x9B, 0x00A2, "\xC2\xA2"},      // ¢, not the C1 control CSI
      {0x9E, 0x20A7, "\xE2\x82\xA7"},  // ₧
      {0xB0, 0x2591, "\xE2\x96\x91"},  // ░
      {0xB3, 0x2502, "\xE2\x94\x82"},  // │
      {0xBA, 0x2551, "\xE2\x95\x91"},  // ║
      {0xC9, 0x2554, "\xE2\x95\x94"},  // ╔
      {0xCD, 0x2550, "\xE2\x95\x90"},  // ═, the double rule of the G and C pages
      {0xDB, 0x2588, "\xE2\x96\x88"},  // █
      {0xE1, 0x00DF, "\xC3\x9F"},      // ß
      {0xE3, 0x03C0, "\xCF\x80"},      // π
      {0xED, 0x03C6, "\xCF\x86"},      // φ
      {0xFA, 0x00B7, "\xC2\xB7"},      // ·
      {0xFE, 0x25A0, "\xE2\x96\xA0"},  // ■
      {0xFF, 0x00A0, "\xC2\xA0"},      // no-break space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(cp437_glyph(c.byte)), static_cast<uint32_t>(c.glyph))
        << int(c.byte);
    EXPECT_EQ(cp437_utf8(c.byte), c.utf8) << int(c.byte);
  }
}

// A glyph tells its byte: no two bytes look alike, and no glyph is a control character of its
// own (C0, DEL, C1), so nothing the table gives can drive a terminal.
TEST(CodePage437, EveryByteHasAGlyphOfItsOwnThatIsNoControlCharacter) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t g = cp437_glyph(static_cast<unsigned char>(b));
    EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " shares its glyph";
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "byte " << b;
    std::string utf8;
    append_utf8(utf8, g);
    EXPECT_EQ(cp437_utf8(static_cast<unsigned char>(b)), utf8) << "byte " << b;
  }
}

TEST(CodePage437, Utf8OfEachLength) {
  const std::pair<char32_t, const char*> cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [cp, utf8] : cases) {
    std::string out;
    append_utf8(out, cp);
    EXPECT_EQ(out, utf8) << std::hex << static_cast<uint32_t>(cp);
  }
}

// Texts of the command line and of the sysop's table: what each byte sequence becomes, a
// marked cell shown in brackets.
std::string shown(std::string_view text) {
  std::string out;
  for (const TextCell& cell : text_cells(text)) {
    out += cell.marked ? "[" + cell.glyph + "]" : cell.glyph;
  }
  return out;
}

TEST(TextCells, Utf8KeptOtherBytesAsTheirGlyphsControlsMarked) {
  const std::pair<const char*, const char*> cases[] = {
      // text                        cells
      {"", ""},
      {"Robin", "Robin"},
      {"J\xC3\xB6rg", "J\xC3\xB6rg"},                // UTF-8 ö
      {"J\x94rg", "J\xC3\xB6rg"},                    // code page 437 ö
      {"\xE2\x95\x90", "\xE2\x95\x90"},              // UTF-8 ═
      {"\xCD\xCD", "\xE2\x95\x90\xE2\x95\x90"},      // code page 437 ══: no UTF-8
      {"\xC0\x80", "\xE2\x94\x94\xC3\x87"},          // an overlong NUL: two bytes as glyphs
      {"\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},  // a surrogate: three bytes as glyphs
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // past U+FFFF
      {"\xE2\x95", "\xCE\x93\xC3\xB2"},              // cut short: two glyphs (Γ ò)
      {"A\x1B[2J", "A[\xE2\x86\x90][2J"},            // ESC marked
      {"\x7F", "[\xE2\x8C\x82]"},                    // DEL marked
      {"\xC2\x9B"
       "2J",
       "[\xEF\xBF\xBD]2J"},      // the C1 control CSI
      {"\xC2\xA0", "\xC2\xA0"},  // no-break space, the first after C1
      {"a\tb\r\n", "a[\xE2\x97\x8B]b[\xE2\x99\xAA][\xE2\x97\x99]"},
  };
  for (const auto& [text, cells] : cases) EXPECT_EQ(shown(text), cells) << text;
}

}  // namespace
}  // namespace bultex
