#include "items/item_order.h"

#include <algorithm>

#include "items/item_name.h"
#include "run/run_state.h"

namespace bultex {

namespace {
// The item number of a match-list line (columns 4 to 8) as one number that orders as the bytes
// do: the five bytes from the top down (missing ones as 0), then how many there are, so that a
// shorter key sorts before a longer one that starts with it.
uint64_t item_key(std::string_view line) {
  using item_name::kNumberWidth;
  static_assert(kNumberWidth < 8, "the bytes and their count fit in 64 bits");
  const std::string_view key =
      line.substr(std::min(item_name::kNumberColumn - 1, line.size()), kNumberWidth);
  uint64_t packed = 0;
  for (std::size_t i = 0; i < kNumberWidth; ++i) {
    packed = packed << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return packed << 8 | key.size();
}
}  // namespace

std::vector<uint32_t> order_by_item_number(std::string_view lines,
                                           const std::vector<uint32_t>& ends) {
  // Key and line together, so that the sort reads neither the lines nor their ends.
  std::vector<std::pair<uint64_t, uint32_t>> keyed(ends.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    const uint32_t start = i == 0 ? 0 : ends[i - 1];
    keyed[i] = {item_key(lines.substr(start, ends[i] - start)), static_cast<uint32_t>(i)};
  }
  // Byte-wise (unsigned) comparison, highest first; equal keys keep their match-list order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uint32_t> order(keyed.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = keyed[i].second;
  return order;
}

void order_items(RunState& st) {
  st.at(12000);
  st.console.print_line("Sorting..");

  // The list held compactly: every line in one buffer, and where each ends.
  std::string lines;
  std::vector<uint32_t> ends;
  TextFile unsorted = st.files.open_read("MATCH.$$$");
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
