/*
 * Runs the item search on an in-memory disk and checks the stop flag, the console text and the
 * match list.
 */
#include "items/item_search.h"

#include <gtest/gtest.h>

#include "testing/run_fixture.h"

namespace bultex {
namespace {

TEST(ItemSearch, FullNamesListedShortOnesReported) {
  RunFixture run;
  // The lower-case name is listed in upper case, and MSGABCDE.001 counts because only the length
  // is tested, not the digits. The last name and those ending in .002 and .01 don't match the
  // search, so they aren't even reported.
  for (const char* name : {"msg00002.001", "MSG12.001", "MSGABCDE.001", "MSG00001.002",
                           "MSG1234.001", "MSG00009.01", ".MSG00003.001"}) {
    run.disk.add_file(std::string("/board/") + name, "x\r\ny\r\nz\r\n");
  }
  run.st.conference_code = "001";
  find_items(run.st);
  EXPECT_FALSE(run.st.stop_flag);
  EXPECT_EQ(run.st.item_count, 2);
  EXPECT_EQ(run.printed(),
            "MSG12.001 ignored!  Use: MSG#####.### for news items!\r\n"
            "MSG1234.001 ignored!  Use: MSG#####.### for news items!\r\n");
  EXPECT_EQ(run.disk.contents("/board/MATCH.$$$"), "MSG00002.001\r\nMSGABCDE.001\r\n");
}

TEST(ItemSearch, NoUsableItemStopsTheRun) {
  RunFixture none;
  none.st.conference_code = "001";
  find_items(none.st);
  EXPECT_TRUE(none.st.stop_flag);
  EXPECT_EQ(none.printed(), "NO FILES FOUND FOR THE SPECIFIED CONFERENCE\r\n");
  EXPECT_EQ(none.disk.contents("/board/MATCH.$$$"), "");

  // A name is found here, so the flag comes from item_count staying 0.
  RunFixture short_only;
  short_only.disk.add_file("/board/MSG1.001", "");
  short_only.st.conference_code = "001";
  find_items(short_only.st);
  EXPECT_TRUE(short_only.st.stop_flag);
  EXPECT_EQ(short_only.printed(), "MSG1.001 ignored!  Use: MSG#####.### for news items!\r\n");
}

}  // namespace
}  // namespace bultex
