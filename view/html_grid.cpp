#include "view/html_grid.h"

#include "view/cp437.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bultex {

namespace {

// The PC text screen: black, light grey text, the sixteen colours of a VGA card. A cell is one
// character of the monospace font; the line height is the font's own, so that box and block
// characters join from row to row.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="generator" content="bultex-view">
<style>
body { background: #1e1e1e; color: #c8c8c8; font-family: sans-serif; margin: 16px; }
h2 { font-size: 14px; font-weight: normal; margin: 20px 0 6px; }
pre.screen { box-sizing: content-box; width: 80ch; margin: 0 0 12px; padding: 8px 10px;
  background: #000; color: #aaa; font-family: "DejaVu Sans Mono", monospace; font-size: 16px;
  line-height: normal; font-kerning: none; font-variant-ligatures: none; white-space: pre;
  overflow: hidden; }
.f0 { color: #000; } .f1 { color: #00a; } .f2 { color: #0a0; } .f3 { color: #0aa; }
.f4 { color: #a00; } .f5 { color: #a0a; } .f6 { color: #a50; } .f7 { color: #aaa; }
.f8 { color: #555; } .f9 { color: #55f; } .fa { color: #5f5; } .fb { color: #5ff; }
.fc { color: #f55; } .fd { color: #f5f; } .fe { color: #ff5; } .ff { color: #fff; }
.m { background: #aaa; color: #000; }
</style>
)";

constexpr char kHex[] = "0123456789abcdef";

// Where the first &, < or > stands from i on, or the end; sixteen bytes at a time where the
// processor compares them in one step.
std::size_t first_to_escape(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, amp),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    if (const int mask = _mm_movemask_epi8(hit)) {
      return i + static_cast<unsigned>(__builtin_ctz(mask));
    }
  }
#endif
  while (i < text.size() && text[i] != '&' && text[i] != '<' && text[i] != '>') ++i;
  return i;
}

}  // namespace

HtmlGrid::HtmlGrid(int fd, bool colours, std::string_view title) : Grid(fd), colours_(colours) {
  out_ += kHead;
  out_ += "<title>";
  for (const TextCell& cell : text_cells(title)) escaped(cell.glyph);
  out_ += "</title>\n</head>\n<body>\n";
}

void HtmlGrid::escaped(std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = first_to_escape(text, 0); i < text.size();
       i = first_to_escape(text, i + 1)) {
    out_.append(text, from, i - from);
    out_ += text[i] == '&' ? "&amp;" : text[i] == '<' ? "&lt;" : "&gt;";
    from = i + 1;
  }
  out_.append(text, from);
}

void HtmlGrid::start_box() {
  // The line end right after <pre> is not part of its text; the rows begin after it.
  out_ += "<pre class=\"screen\">\n";
  box_open_ = true;
  page_has_box_ = true;
  written_ = Style{};
}

void HtmlGrid::close_box() {
  if (!box_open_) return;
  if (span_open_) out_ += "</span>";
  span_open_ = false;
  out_ += "</pre>\n";
  box_open_ = false;
  written_ = Style{};
  column_ = 0;
}

void HtmlGrid::put_style(Style /*from*/, Style to) {
  open_box();
  if (!colours_) return;
  if (span_open_) out_ += "</span>";
  span_open_ = false;
  if (to.marked) {
    out_ += "<span class=\"m\">";
  } else if (to.colour != kDefaultColour) {
    out_ += "<span class=\"f";
    out_ += kHex[to.colour & 15];
    out_ += "\">";
  } else {
    return;
  }
  span_open_ = true;
}

void HtmlGrid::put_ascii(std::string_view run) {
  open_box();
  escaped(run);
}

void HtmlGrid::put_high(std::string_view run) {
  open_box();
  append_cp437(out_, run);
}

void HtmlGrid::put_glyph(std::string_view utf8) {
  open_box();
  escaped(utf8);
}

// A row's spans end with it, so that every row stands in its own colours.
void HtmlGrid::put_row_end() {
  open_box();
  if (span_open_) out_ += "</span>";
  span_open_ = false;
  written_ = Style{};
  out_ += '\n';
}

void HtmlGrid::begin_page(std::string_view name, bool titled) {
  colour_ = kDefaultColour;
  page_has_box_ = false;
  out_ += "<section>\n";
  if (titled) {
    out_ += "<h2>";
    for (const TextCell& cell : text_cells(name)) escaped(cell.glyph);
    out_ += "</h2>\n";
  }
}

void HtmlGrid::end_page() {
  if (!page_has_box_) start_box();  // an empty page: one empty screen
  close_box();
  out_ += "</section>\n";
  flush_if_full();
}

void HtmlGrid::finish() {
  close_box();
  out_ += "</body>\n</html>\n";
  flush();
}

}  // namespace bultex
