// The item lines as a whole run on the in-memory disk writes them into the plain page.
#include <gtest/gtest.h>

#include "run/run_program.h"
#include "testing/run_fixture.h"

namespace bultex {
namespace {

// The pad before "Rcvd:" is 31 less the width in slot 12, the difference rounded to an integer
// with ties to the even neighbour.
TEST(NewsItem, PadIsThirtyOneLessTheWidthRounded) {
  struct Row {
    const char* width;
    std::size_t blanks;
  };
  const Row rows[] = {
      {"9.4", 22},  // 21.6 rounds up, not down to 21
      {"9.5", 22},  // 21.5 is a tie: the even 22, not 21
  };
  for (const Row& r : rows) {
    RunFixture run;
    run.disk.add_file("/board/BULTEX.CFG",
                      std::string("001,MAIN,NEWS,^,C1,C2,C3,C4,C5,C6,C7,") + r.width + "\r\n");
    run.disk.add_file("/board/MSG00001.001", "06-01-95\r\n12:30\r\nMeeting\r\n");
    run.disk.add_dir("/board/NEWS");
    run.st.command_tail = "/C=1";
    ASSERT_EQ(run_program(run.st), 0) << r.width << "\n" << run.printed();
    const std::string from =
        "\r\n^C3From : ^FS ^LS" + std::string(r.blanks, ' ') + "^C5Rcvd: ^DT ^TM^C0\r\n";
    EXPECT_NE(run.disk.contents("/board/NEWS/MAIN.NWS").find(from), std::string::npos)
        << "width " << r.width << ":\n"
        << run.disk.contents("/board/NEWS/MAIN.NWS");
  }
}

}  // namespace
}  // namespace bultex
