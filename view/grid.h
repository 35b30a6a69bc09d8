// Where a rendered page goes: the 80-column grid of a PC text screen, filled cell by cell. A row
// that has reached column 80 goes on in the next row when another cell comes, as a screen wraps
// it (a line of exactly 80 cells takes one row). The back-ends (terminal_grid, html_grid) write
// the cells; this part keeps the column and the style, and writes out in large blocks: to a
// descriptor, or with fd -1 to captured().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "view/cells.h"

namespace bultex {

// Standard output that takes no more bytes (an error other than a full pipe's wait).
struct OutputLost {
  int error;  // errno
};

class Grid {
 public:
  static constexpr std::size_t kColumns = 80;

  explicit Grid(int fd) : fd_(fd) {}
  virtual ~Grid() = default;
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  // A page's bytes 32 to 126, one cell a byte.
  void ascii(std::string_view run) {
    if (plain_ascii_ && column_ + run.size() <= kColumns && written_ == Style{colour_, false}) {
      out_.append(run);  // most of a page: a run of text that fits its row
      column_ += run.size();
      flush_if_full();
      return;
    }
    cells_of_ascii(run);
  }
  // A page's bytes 128 to 255, one cell a byte, as their code page 437 glyphs.
  void high(std::string_view run);
  // One cell: a glyph, marked (a control byte, a lead-in that begins no code) or not.
  void glyph(std::string_view utf8, bool marked);
  void text(const CellText& text);
  // The colour of the cells that follow, kDefaultColour for the screen's own.
  void colour(int colour) { colour_ = colour; }
  // A line end of the page: the next cell begins a new row.
  void line_end() {
    if (plain_ascii_ && written_ == Style{}) {
      out_ += '\n';
    } else {
      put_row_end();
    }
    column_ = 0;
  }

  // The screen is cleared: the boundary made visible.
  virtual void new_screen() = 0;
  // The board waits for a key: "-- more --" on a row of its own. False when the reader asks to
  // stop there.
  virtual bool more();
  // A page begins, with its name above it when titled (more than one page is shown); it ends.
  virtual void begin_page(std::string_view name, bool titled) = 0;
  virtual void end_page() = 0;
  // Everything written out.
  virtual void finish() = 0;

  // What a grid without descriptor has written so far.
  const std::string& captured() {
    flush();
    return captured_;
  }

 protected:
  struct Style {
    int colour = kDefaultColour;
    bool marked = false;  // marked cells have the mark's own colours
    bool operator==(const Style&) const = default;
  };

  // The back-end's writing of cells, each run fitting the row; the style is written first.
  virtual void put_style(Style from, Style to) = 0;
  virtual void put_ascii(std::string_view run) = 0;
  virtual void put_high(std::string_view run) = 0;
  virtual void put_glyph(std::string_view utf8) = 0;
  // Ends the row; the back-end sets written_ to the style in force after it.
  virtual void put_row_end() = 0;

  // Starts a new row unless the cursor stands at the start of one.
  void to_row_start();
  // A text of the viewer's own (a marker) of printable ASCII, in the mark's style.
  void marker(std::string_view ascii);
  // Sends out what is buffered.
  void flush();
  void flush_if_full() {
    if (out_.size() >= kFlushAt) flush();
  }

  // The back-end writes printable ASCII as it stands and ends a row in the default style with
  // an LF: the common case is written here without a call to the back-end.
  bool plain_ascii_ = false;
  std::string out_;  // not yet written
  Style written_;    // the style the output stands in
  int colour_ = kDefaultColour;
  std::size_t column_ = 0;  // cells in the current row

 private:
  static constexpr std::size_t kFlushAt = 256 * 1024;
  // Before a cell: the row wrapped when full, the wanted style written.
  void before_cells(Style want);
  void cells_of_ascii(std::string_view run);

  int fd_;
  std::string captured_;
};

}  // namespace bultex
