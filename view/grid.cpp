/*
 * Cuts a page's runs into rows of 80 cells and hands the pieces to the back-end's put_ functions,
 * which add to out_. before_cells comes ahead of the cells: it ends a full row and brings written_
 * to the wanted style. flush then empties out_ into the descriptor, or into captured_ when there
 * is none.
 */
#include "view/grid.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "run/break_flag.h"

namespace bultex {

void Grid::before_cells(Style want) {
  // The row end comes before the style test because put_row_end may reset written_, and the new
  // row then needs its colour again.
  if (column_ == kColumns) {
    put_row_end();
    column_ = 0;
  }
  if (!(want == written_)) {
    put_style(written_, want);
    written_ = want;
  }
}

void Grid::cells_of_ascii(std::string_view run) {
  while (!run.empty()) {
    before_cells(Style{colour_, false});
    // before_cells left column_ below 80, so n is at least 1: from column 0, 170 bytes go as 80,
    // 80 and 10.
    const std::size_t n = std::min(kColumns - column_, run.size());
    put_ascii(run.substr(0, n));
    column_ += n;
    run.remove_prefix(n);
  }
  flush_if_full();
}

void Grid::high(std::string_view run) {
  while (!run.empty()) {
    before_cells(Style{colour_, false});
    const std::size_t n = std::min(kColumns - column_, run.size());
    put_high(run.substr(0, n));
    column_ += n;
    run.remove_prefix(n);
  }
  flush_if_full();
}

void Grid::glyph(std::string_view utf8, bool marked) {
  before_cells(marked ? Style{kDefaultColour, true} : Style{colour_, false});
  put_glyph(utf8);
  ++column_;
}

void Grid::text(const CellText& text) {
  if (text.empty()) return;
  if (column_ == kColumns) {
    put_row_end();
    column_ = 0;
  }
  if (!text.marked && column_ + text.size() <= kColumns) {
    before_cells(Style{colour_, false});
    put_glyph(text.joined);  // the whole text fits its row
    column_ += text.size();
  } else {
    for (const TextCell& cell : text) glyph(cell.glyph, cell.marked);
  }
  flush_if_full();
}

void Grid::to_row_start() {
  if (column_ > 0) line_end();
}

void Grid::marker(std::string_view ascii) {
  before_cells(Style{kDefaultColour, true});
  put_ascii(ascii);
  column_ += ascii.size();
}

bool Grid::more() {
  to_row_start();
  marker("-- more --");
  return true;
}

void Grid::flush() {
  if (fd_ < 0) {
    captured_ += out_;
    out_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < out_.size()) {
    const ssize_t n = ::write(fd_, out_.data() + done, out_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      take_pending_interrupt();  // a break or a stop while the terminal held the output
    } else {
      // Emptied before the throw, so that a later flush does not send these bytes again.
      out_.clear();
      throw OutputLost{n < 0 ? errno : EIO};
    }
  }
  out_.clear();
}

}  // namespace bultex
