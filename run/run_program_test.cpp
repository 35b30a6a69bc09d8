// The end of a complete run on the in-memory disk: the work files go, the match list first.
#include "run/run_program.h"

#include <gtest/gtest.h>

#include "testing/run_fixture.h"

namespace bultex {
namespace {

// A deletion that fails ends the run at 9900 with what is not yet deleted left in place.
TEST(RunProgram, WorkFilesAreDeletedMatchListFirst) {
  struct Row {
    const char* refused;  // the work file whose deletion fails
    bool match_list_left;
    bool sorted_list_left;
  };
  const Row rows[] = {
      {"MATCH.$$$", true, true},
      {"MATCH.@@@", false, true},
  };
  for (const Row& r : rows) {
    RunFixture run;
    run.disk.add_file("/board/BULTEX.CFG", "001,MAIN,NEWS,^,C1,C2,C3,C4,C5,C6,C7,20\r\n");
    run.disk.add_file("/board/MSG00001.001", "06-01-95\r\n12:30\r\nMeeting\r\n");
    run.disk.add_dir("/board/NEWS");
    run.disk.fail_next(MemoryDisk::Op::unlink, r.refused, EACCES);
    run.st.command_tail = "/C=1";
    EXPECT_EQ(run_program(run.st), 255) << r.refused;
    const std::string& console = run.printed();
    EXPECT_NE(
        console.find("\r\nPath/File access error in line 9900 of module BULTEX   at address "),
        std::string::npos)
        << r.refused << "\n"
        << console;
    EXPECT_EQ(run.disk.exists("/board/MATCH.$$$"), r.match_list_left) << r.refused;
    EXPECT_EQ(run.disk.exists("/board/MATCH.@@@"), r.sorted_list_left) << r.refused;
  }
}

}  // namespace
}  // namespace bultex
