// The grid as one self-contained HTML page: no script, nothing fetched from outside. Each screen
// of a page (up to a "new screen" code) is a black box of 80 columns in a monospace font that has
// every glyph of code page 437 (DejaVu Sans Mono, Debian's fonts-dejavu-core), the text in the
// PC colours, selectable as text. Every byte of a page, every text of the table, the caller's
// names and the pages' names are written as characters, with & < > escaped: nothing from them
// becomes markup.
#pragma once

#include "view/grid.h"

namespace bultex {

class HtmlGrid final : public Grid {
 public:
  // Writes the document's head; title names what is shown.
  HtmlGrid(int fd, bool colours, std::string_view title);

  void new_screen() override { close_box(); }
  void begin_page(std::string_view name, bool titled) override;
  void end_page() override;
  void finish() override;

 private:
  void put_style(Style from, Style to) override;
  void put_ascii(std::string_view run) override;
  void put_high(std::string_view run) override;
  void put_glyph(std::string_view utf8) override;
  void put_row_end() override;

  void open_box() {
    if (!box_open_) start_box();
  }
  void start_box();
  void close_box();
  void escaped(std::string_view text);

  bool colours_;
  bool box_open_ = false;
  bool span_open_ = false;
  bool page_has_box_ = false;
};

}  // namespace bultex
