#include "items/item_order.h"

#include <gtest/gtest.h>

namespace bultex {
namespace {

using Lines = std::vector<std::string>;

TEST(ItemOrder, HighestItemNumberFirstStableOnEqualKeys) {
  struct Case {
    Lines in, out;
  };
  const Case cases[] = {
      {{"MSG00003.001", "MSG00010.001", "MSG00001.001"},
       {"MSG00010.001", "MSG00003.001", "MSG00001.001"}},
      {{"MSG00001.001"}, {"MSG00001.001"}},
      {{}, {}},
      // byte-wise: letters above digits, byte 200 above both; equal keys keep their order
      {{"MSG00009.001", "MSGABCDE.001",
        "MSG\xC8"
        "0000.001",
        "MSG00009.002"},
       {"MSG\xC8"
        "0000.001",
        "MSGABCDE.001", "MSG00009.001", "MSG00009.002"}},
      // short keys: a key that another one starts with sorts below it, a NUL byte above none
      {{"MS", "MSG12", std::string("MSG12\0", 6), "MSG123"},
       {"MSG123", std::string("MSG12\0", 6), "MSG12", "MS"}},
  };
  for (const Case& c : cases) {
    std::string lines;
    std::vector<uint32_t> ends;
    for (const std::string& line : c.in) {
      lines += line;
      ends.push_back(static_cast<uint32_t>(lines.size()));
    }
    Lines sorted;
    for (uint32_t i : order_by_item_number(lines, ends)) sorted.push_back(c.in[i]);
    EXPECT_EQ(sorted, c.out);
  }
}

}  // namespace
}  // namespace bultex
