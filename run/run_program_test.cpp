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

// Whole runs: another run publishing into the news directory holds this one at its publication,
// with the waiting line once, just before the pages are put in place; a news directory that is
// the working directory still has its own publication lock, which runs from other working
// directories take. No lock file is left.
TEST(RunProgram, APublicationWaitsForAnotherRunsPublication) {
  for (const char* news : {"/board/news", "/board"}) {
    RunFixture run;
    const std::string dir = std::string(news) == "/board" ? "." : "NEWS";
    run.disk.add_file("/board/BULTEX.CFG", "001,MAIN," + dir + ",^,C1,C2,C3,C4,C5,C6,C7,9\r\n");
    run.disk.add_file("/board/MSG00001.001", "06-01-95\r\n12:30\r\nMeeting\r\nBody line\r\n");
    run.disk.add_file("/board/HEADR.RIP", "!|rip\r\n");
    run.disk.add_dir("/board/news");
    const std::string lock = std::string(news) + "/.bultex-publish.lock";
    run.disk.add_file(lock, "");
    run.disk.add_file(std::string(news) + "/MAINC.NWS", "the other run's\r\n");
    run.disk.hold_file_lock_elsewhere(lock, true);
    run.st.command_tail = "/C=1";
    EXPECT_EQ(run_program(run.st), 0) << run.printed();
    const std::string waiting = "Waiting for another BULTEX run in this directory ...\r\n";
    const std::string& out = run.printed();
    const std::size_t at = out.find(waiting);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(waiting, at + 1), std::string::npos) << "the waiting line twice";
    EXPECT_EQ(out.substr(0, at).rfind("Processing MSG00001.001 ...\r\n"), at - 29) << out;
    // The RIP page is made from this run's MAINC.NWS, not the other run's.
    EXPECT_EQ(run.disk.contents(std::string(news) + "/MAINR.NWS"),
              "!|rip\r\n" + run.disk.contents(std::string(news) + "/MAINC.NWS"));
    for (const char* d : {"/board", "/board/news"}) {
      for (const std::string& name : run.disk.names(d)) {
        EXPECT_NE(name.front(), '.') << name << " left in " << d << "\n" << run.disk.dump();
      }
    }
    EXPECT_EQ(run.disk.open_handles(), 0);
  }
}

// A run ended while the page a link leads to was renamed to its backup (a file system without
// exchange or hard links): the link leads to nothing. The next run that reaches its pages puts
// the backup back where the link leads, then publishes as ever; a stranger's backup in a shared
// sticky directory is never put in place, and the link to nothing is refused at 12500.
TEST(RunProgram, APageLinkLeftDanglingByACrashIsMendedByTheNextRun) {
  for (const bool strangers : {false, true}) {
    SCOPED_TRACE(strangers ? "a stranger's backup" : "the run's own backup");
    RunFixture run;
    run.disk.refuse_exchange();
    run.disk.refuse_hard_links();
    run.disk.set_running_user(1001);
    run.disk.add_file("/board/BULTEX.CFG", "001,MAIN,NEWS,^,C1,C2,C3,C4,C5,C6,C7,9\r\n");
    run.disk.add_file("/board/MSG00001.001", "06-01-95\r\n12:30\r\nMeeting\r\nBody line\r\n");
    run.disk.add_dir("/board/news");
    run.disk.add_dir("/shared");
    for (const char* dir : {"/board", "/board/news", "/shared"})
      run.disk.set_owner(dir, 1001, 1001);
    const std::string backup = "/shared/.bultex-00000000000000aa.MAIN.NWS.bak";
    run.disk.add_file(backup, "the earlier MAIN\r\n");
    run.disk.set_owner(backup, strangers ? 1002 : 1001, strangers ? 1002 : 1001);
    if (strangers) run.disk.set_mode("/shared", 01777);
    run.disk.add_symlink("/board/news/MAIN.NWS", "/shared/MAIN.NWS");
    run.st.command_tail = "/C=1";
    const int status = run_program(run.st);
    if (strangers) {
      EXPECT_EQ(status, 255);
      EXPECT_NE(run.printed().find("Path/File access error in line 12500"), std::string::npos)
          << run.printed();
      EXPECT_EQ(run.disk.contents(backup), "the earlier MAIN\r\n");
      EXPECT_FALSE(run.disk.exists("/shared/MAIN.NWS"));
      continue;
    }
    EXPECT_EQ(status, 0) << run.printed();
    EXPECT_FALSE(run.disk.exists(backup));
    EXPECT_NE(run.disk.contents("/shared/MAIN.NWS").find("Meeting"), std::string::npos);
    EXPECT_EQ(run.printed().find("Waiting"), std::string::npos) << "nobody else held the lock";
    for (const char* d : {"/board", "/board/news", "/shared"}) {
      for (const std::string& name : run.disk.names(d)) {
        EXPECT_NE(name.front(), '.') << name << " left in " << d << "\n" << run.disk.dump();
      }
    }
  }
}

}  // namespace
}  // namespace bultex
