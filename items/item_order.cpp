#include "items/item_order.h"

#include <algorithm>

#include "run/run_state.h"

namespace bultex {

namespace {
// Columns 4 to 8 of a match-list line: the item number.
std::string_view item_key(const std::string& line) {
  return std::string_view(line).substr(std::min<std::size_t>(3, line.size()), 5);
}
}  // namespace

void sort_by_item_number(std::vector<std::string>& lines) {
  // Byte-wise (unsigned) comparison, highest first; equal keys keep their match-list order.
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return item_key(a).compare(item_key(b)) > 0;
  });
}

void order_items(RunState& st) {
  st.at(12000);
  st.console.print_line("Sorting..");

  std::vector<std::string> lines;
  TextFile unsorted = st.files.open_read("MATCH.$$$", false);
  while (!st.files.at_end(unsorted)) {
    st.at(12000);
    lines.push_back(st.files.read_line(unsorted));
  }
  st.files.close(unsorted);

  sort_by_item_number(lines);

  TextFile sorted = st.files.open_write("MATCH.@@@");
  for (const std::string& line : lines) {
    st.at(12000);
    st.files.write_line(sorted, line);
  }
  st.files.close(sorted);

  st.console.print_line("Done..");
}

}  // namespace bultex
