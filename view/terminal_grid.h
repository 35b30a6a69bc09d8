// The grid as UTF-8 text for a terminal or a file: rows ended by LF; with colours, the PC text
// colours as SGR sequences ("less -R" shows them), marks in reverse video, and no other escape
// sequence at all. Every row that carries a colour ends in a reset, so that a row read alone
// (grep, a pager) stands in its own colours.
#pragma once

#include "view/grid.h"

namespace bultex {

class TerminalGrid final : public Grid {
 public:
  // pause: called at each "-- more --" once it is shown, the real pause of a terminal; it
  // returns false when the reader asks to stop. nullptr for none.
  TerminalGrid(int fd, bool colours, bool (*pause)() = nullptr)
      : Grid(fd), colours_(colours), pause_(pause) {
    plain_ascii_ = true;
  }

  void new_screen() override;
  bool more() override;
  void begin_page(std::string_view name, bool titled) override;
  void end_page() override {}
  void finish() override;

 private:
  void put_style(Style from, Style to) override;
  void put_ascii(std::string_view run) override { out_ += run; }
  void put_high(std::string_view run) override;
  void put_glyph(std::string_view utf8) override { out_ += utf8; }
  void put_row_end() override;

  bool colours_;
  bool (*pause_)();
};

}  // namespace bultex
