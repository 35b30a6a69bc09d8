#include "view/terminal_grid.h"

#include "view/cp437.h"

namespace bultex {

namespace {

// The SGR foreground of each PC colour: the PC counts blue, green, cyan, red, magenta, brown,
// light grey; SGR red, green, yellow, blue, magenta, cyan, white; 8 to 15 the bright ones.
constexpr const char* kForeground[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                         "90", "94", "92", "96", "91", "95", "93", "97"};

constexpr std::string_view kScreenMarker =
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~ new screen ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";
static_assert(kScreenMarker.size() == Grid::kColumns);

}  // namespace

void TerminalGrid::put_style(Style /*from*/, Style to) {
  if (!colours_) return;
  out_ += "\x1b[0";
  if (to.marked) {
    out_ += ";7";
  } else if (to.colour != kDefaultColour) {
    out_ += ';';
    out_ += kForeground[to.colour & 15];
  }
  out_ += 'm';
}

void TerminalGrid::put_high(std::string_view run) {
  append_cp437(out_, run);
}

void TerminalGrid::put_row_end() {
  if (colours_ && !(written_ == Style{})) out_ += "\x1b[0m";
  written_ = Style{};
  out_ += '\n';
}

void TerminalGrid::new_screen() {
  to_row_start();
  marker(kScreenMarker);
  line_end();
}

bool TerminalGrid::more() {
  Grid::more();
  if (pause_ == nullptr) return true;
  flush();
  return pause_();
}

void TerminalGrid::begin_page(std::string_view name, bool titled) {
  colour_ = kDefaultColour;
  if (!titled) return;
  to_row_start();
  text(text_cells("==> "));
  text(text_cells(name));
  text(text_cells(" <=="));
  line_end();
}

void TerminalGrid::finish() {
  to_row_start();
  flush();
}

}  // namespace bultex
