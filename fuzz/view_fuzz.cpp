// The viewer's page reader and renderer over arbitrary page bytes: a page shown on the terminal
// grid (with and without colours) and as HTML, fed whole and in small pieces, and read through
// the file services on the in-memory disk as bultex-view reads it, with a code table of the
// sysop's from the input.
//
// Input: byte 0 holds flags (bit 0: a lead-in, byte 1; bit 1: the input holds the sysop's table
// first, up to the first RS byte (30); bits 2 to 4: the piece size, 1 to 8), byte 2 how often the
// page is repeated (1 to 16, to about 100,000 bytes, so that lines run far past 80 columns and
// past the program's line limit); the rest is the page.
//
// Whatever the page holds: nothing reaches a terminal but text, line ends and the viewer's own
// SGR sequences, as valid UTF-8 without C0 or C1 controls; no row is wider than 80 cells; the
// HTML holds no markup but the viewer's own and escapes every &, < and >; pieces of any size
// show what the whole shows; the view through the file services shows what the renderer does,
// writes nothing and leaves no file open.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "testing/memory_disk.h"
#include "view/html_grid.h"
#include "view/page_renderer.h"
#include "view/rip_text.h"
#include "view/terminal_grid.h"
#include "view/viewer.h"

using namespace bultex;
using bultex::fuzz::shown;

namespace {

constexpr std::size_t kMaxPage = 100000;

Expansions expansions() {
  Expansions x;
  x.caller_first = text_cells("Robin");
  x.caller_last = text_cells("Mayfield");
  x.date = text_cells("12-24-26");
  x.time = text_cells("21:30");
  return x;
}

template <typename MakeGrid>
std::string render(std::string_view page, std::optional<char> lead_in, const CodeTable& table,
                   std::size_t piece, MakeGrid make) {
  const Expansions x = expansions();
  auto grid = make();
  PageRenderer r(lead_in, table, x, *grid);
  grid->begin_page("PAGE.NWS", false);
  if (piece == 0) {
    r.feed(page);
  } else {
    for (std::size_t i = 0; i < page.size(); i += piece) r.feed(page.substr(i, piece));
  }
  r.finish();
  grid->end_page();
  grid->finish();
  return grid->captured();
}

// The length of the valid UTF-8 sequence at i, 0 for none; cp gets its code point.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t n = 0;
  if (b(i) < 0x80) {
    cp = b(i);
    return 1;
  }
  if (b(i) >= 0xC2 && b(i) <= 0xDF)
    n = 2, cp = b(i) & 0x1F;
  else if (b(i) >= 0xE0 && b(i) <= 0xEF)
    n = 3, cp = b(i) & 0x0F;
  else if (b(i) >= 0xF0 && b(i) <= 0xF4)
    n = 4, cp = b(i) & 0x07;
  else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return n;
}

// A terminal's view: text (no C0 but LF, no DEL, no C1) in valid UTF-8, the viewer's SGR
// sequences, rows of at most 80 cells.
void check_terminal(const std::string& out) {
  std::size_t cells = 0;
  for (std::size_t i = 0; i < out.size();) {
    if (out[i] == '\x1b') {
      std::size_t k = i + 1;
      FUZZ_CHECK(k < out.size() && out[k] == '[', "an escape that is not SGR",
                 shown(out.substr(i, 20)));
      ++k;
      while (k < out.size() && ((out[k] >= '0' && out[k] <= '9') || out[k] == ';')) ++k;
      FUZZ_CHECK(k < out.size() && out[k] == 'm', "an escape that is not SGR",
                 shown(out.substr(i, 20)));
      i = k + 1;
      continue;
    }
    if (out[i] == '\n') {
      cells = 0;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_at(out, i, cp);
    FUZZ_CHECK(n > 0, "not UTF-8", shown(out.substr(i, 8)));
    FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0), "a control character reaches the terminal",
               shown(out.substr(i, 8)));
    ++cells;
    FUZZ_CHECK(cells <= Grid::kColumns, "a row wider than 80 cells");
    i += n;
  }
}

// An HTML view: after its head, nothing but the viewer's own tags and escaped text in rows of at
// most 80 cells.
void check_html(const std::string& out) {
  const std::size_t body = out.find("<body>\n");
  FUZZ_CHECK(body != std::string::npos, "no body");
  FUZZ_CHECK(out.ends_with("</body>\n</html>\n"), "the document is not closed");
  static const std::string_view kTags[] = {"<section>",
                                           "</section>",
                                           "<pre class=\"screen\">",
                                           "</pre>",
                                           "<span class=\"m\">",
                                           "</span>",
                                           "<span class=\"f",
                                           "<h2>",
                                           "</h2>",
                                           "</body>",
                                           "</html>"};
  std::size_t cells = 0;
  bool in_pre = false;
  for (std::size_t i = body + 7; i < out.size();) {
    if (out[i] == '<') {
      bool known = false;
      for (std::string_view tag : kTags) {
        if (std::string_view(out).substr(i).starts_with(tag)) {
          known = true;
          if (tag == "<pre class=\"screen\">") in_pre = true, cells = 0;
          if (tag == "</pre>") in_pre = false;
          i += tag.size();
          if (tag == "<span class=\"f") {
            FUZZ_CHECK(
                i + 2 <= out.size() &&
                    std::string_view("0123456789abcdef").find(out[i]) != std::string_view::npos &&
                    out.substr(i + 1, 2) == "\">",
                "a colour class that is not one");
            i += 3;
          }
          break;
        }
      }
      FUZZ_CHECK(known, "markup that is not the viewer's", shown(out.substr(i, 30)));
      continue;
    }
    FUZZ_CHECK(out[i] != '>', "an unescaped >");
    if (out[i] == '&') {
      const std::string_view rest = std::string_view(out).substr(i);
      const std::size_t n = rest.starts_with("&amp;")  ? 5
                            : rest.starts_with("&lt;") ? 4
                            : rest.starts_with("&gt;") ? 4
                                                       : 0;
      FUZZ_CHECK(n > 0, "an unescaped &", shown(out.substr(i, 10)));
      i += n;
      ++cells;
      continue;
    }
    if (out[i] == '\n') {
      cells = 0;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = utf8_at(out, i, cp);
    FUZZ_CHECK(n > 0, "not UTF-8 in the HTML", shown(out.substr(i, 8)));
    FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0), "a control character in the HTML");
    if (in_pre) {
      ++cells;
      FUZZ_CHECK(cells <= Grid::kColumns, "an HTML row wider than 80 cells");
    }
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  if (input.size() < 3) return 0;
  const auto flags = static_cast<unsigned char>(input[0]);
  const std::optional<char> lead_in = (flags & 1) ? std::optional<char>(input[1]) : std::nullopt;
  const std::size_t piece = 1 + ((flags >> 2) & 7);
  std::size_t repeat = 1 + static_cast<unsigned char>(input[2]) % 16;
  input.remove_prefix(3);
  std::string table_text;
  if (flags & 2) {
    const std::size_t rs = input.find('\x1E');
    table_text = std::string(input.substr(0, rs));
    input.remove_prefix(rs == std::string_view::npos ? input.size() : rs + 1);
  }
  if (!input.empty()) repeat = std::min(repeat, std::max<std::size_t>(1, kMaxPage / input.size()));
  std::string page;
  for (std::size_t i = 0; i < repeat; ++i) page += input;

  // The table as the viewer reads it from the board, through the file services.
  MemoryDisk disk("/board");
  disk.add_file("/board/PAGE.NWS", page);
  disk.add_file("/board/BULTEXV.CFG", table_text);
  disk.limit_reads(1 + static_cast<unsigned char>(flags) % 61 * 97);
  CodeTable table = CodeTable::built_in();
  std::optional<Refusal> refused;
  {
    Files files(disk, {});
    refused = load_code_table(files, table);
  }

  const auto terminal = [](bool colours) {
    return [colours] { return std::make_unique<TerminalGrid>(-1, colours); };
  };
  const std::string coloured = render(page, lead_in, table, 0, terminal(true));
  check_terminal(coloured);
  check_terminal(render(page, lead_in, table, 0, terminal(false)));
  FUZZ_CHECK(render(page, lead_in, table, piece, terminal(true)) == coloured,
             "pieces show what the whole does not");
  const auto html = [] { return std::make_unique<HtmlGrid>(-1, true, "PAGE.NWS <&>"); };
  const std::string doc = render(page, lead_in, table, 0, html);
  check_html(doc);
  FUZZ_CHECK(render(page, lead_in, table, piece, html) == doc,
             "pieces show in HTML what the whole does not");

  // The whole view, as bultex-view reads the page.
  std::vector<std::string_view> args = {"--colour=always", "--date=2026-12-24 21:30",
                                        "--caller=Robin Mayfield", "PAGE.NWS"};
  const std::string lead_arg = "--lead-in=" + (lead_in ? std::string(1, *lead_in) : "");
  args.insert(args.begin(), lead_arg);
  const ReadOptions read = read_view_options(args);
  if (read.error.empty()) {
    Files files(disk, {});
    ViewEnvironment env;
    env.out_fd = -1;
    const ViewResult r = view(read.options, files, env);
    if (refused) {
      FUZZ_CHECK(r.status == refused->status && r.shown.empty(), "a refused table was used");
    } else {
      FUZZ_CHECK(r.status == 0, "the page was not shown", r.errors);
      FUZZ_CHECK(r.shown == coloured, "the view through the file services differs");
    }
  }
  FUZZ_CHECK(disk.changes().empty(), "the view changed the disk");
  FUZZ_CHECK(disk.open_handles() == 0, "a file left open");

  // The RIP page's text begins inside it, and at the C page where the page ends in one.
  const std::size_t start = rip_text_start(page, std::nullopt);
  FUZZ_CHECK(start <= page.size(), "the RIP text begins past the page");
  const std::string_view tail = std::string_view(page).substr(page.size() / 2);
  if (!tail.empty()) {
    FUZZ_CHECK(rip_text_start(page, tail) == page.size() - tail.size(),
               "the C page at the end was not found");
  }
  return 0;
}
