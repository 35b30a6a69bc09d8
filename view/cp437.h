// Code page 437, the PC's character set: the glyph a PC text screen shows for each byte, as
// Unicode and as UTF-8. Every byte has a glyph of its own, control bytes included (1 => U+263A
// "☺", 27 => U+2190 "←", 127 => U+2302 "⌂"), so that a page shown through this table can hold
// nothing that drives a terminal. NUL, which a PC shows as a blank, is shown as U+2205 "∅".
//   0x41 => "A"   0xCD => "═" (U+2550)   0xB0 => "░" (U+2591)   0xFF => U+00A0 (no-break space)
#pragma once

#include <string>
#include <string_view>

namespace bultex {

char32_t cp437_glyph(unsigned char byte);

// The glyphs' UTF-8 bytes, made once before the program starts.
struct Cp437Utf8 {
  char bytes[256][4];
  unsigned char sizes[256];
};
extern const Cp437Utf8 kCp437Utf8;

// The glyph's UTF-8 bytes: one for 32 to 126, two or three for every other byte.
inline std::string_view cp437_utf8(unsigned char byte) {
  return std::string_view(kCp437Utf8.bytes[byte], kCp437Utf8.sizes[byte]);
}

// Appends the glyphs of a run of bytes.
inline void append_cp437(std::string& out, std::string_view run) {
  const std::size_t at = out.size();
  out.resize(at + run.size() * 4);
  char* to = out.data() + at;
  for (const char c : run) {
    const auto b = static_cast<unsigned char>(c);
    for (int i = 0; i < 4; ++i) to[i] = kCp437Utf8.bytes[b][i];  // one 4-byte copy
    to += kCp437Utf8.sizes[b];
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

// Appends a code point (below U+110000, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace bultex
