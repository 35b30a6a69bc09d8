#include "items/item_order.h"

#include <algorithm>

#include "run/run_state.h"

namespace bultex {

namespace {
// Columns 4 to 8 of a match-list line: the item number.
std::string_view item_key(std::string_view line) {
  return line.substr(std::min<std::size_t>(3, line.size()), 5);
}
}  // namespace

std::vector<uint32_t> order_by_item_number(std::string_view lines,
                                           const std::vector<uint32_t>& ends) {
  const auto line = [&](uint32_t i) {
    const uint32_t start = i == 0 ? 0 : ends[i - 1];
    return lines.substr(start, ends[i] - start);
  };
  std::vector<uint32_t> order(ends.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  // Byte-wise (unsigned) comparison, highest first; equal keys keep their match-list order.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return item_key(line(a)).compare(item_key(line(b))) > 0;
  });
  return order;
}

void order_items(RunState& st) {
  st.at(12000);
  st.console.print_line("Sorting..");

  // The list held compactly: every line in one buffer, and where each ends.
  std::string lines;
  std::vector<uint32_t> ends;
  TextFile unsorted = st.files.open_read("MATCH.$$$", false);
  while (!st.files.at_end(unsorted)) {
    st.at(12000);
    lines += st.files.read_line(unsorted);
    ends.push_back(static_cast<uint32_t>(lines.size()));
  }
  st.files.close(unsorted);

  TextFile sorted = st.files.open_write("MATCH.@@@");
  for (uint32_t i : order_by_item_number(lines, ends)) {
    st.at(12000);
    const uint32_t start = i == 0 ? 0 : ends[i - 1];
    st.files.write_line(sorted, std::string_view(lines).substr(start, ends[i] - start));
  }
  st.files.close(sorted);

  st.console.print_line("Done..");
}

}  // namespace bultex
