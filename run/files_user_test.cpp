// A run started as the superuser in another user's working directory acts as that user.
#include <gtest/gtest.h>

#include "run/files.h"
#include "run/run_program.h"
#include "testing/memory_disk.h"
#include "testing/run_fixture.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Names = std::vector<std::string>;

// Each row runs act_as_board_owner on a fresh disk and checks three results together: the
// condition raised, the changes the disk logged and the user it ends up with.
TEST(BoardOwner, ARootRunGivesUpRootForTheOwnerOfItsWorkingDirectory) {
  struct Case {
    const char* what;
    uint32_t user;
    uint32_t owner, group;
    int refused;  // become_user fails so
    // The expected change log. An empty one also tells the last check that the user must stay as
    // it was.
    Names changes;
    int condition;
  };
  const Case cases[] = {
      {"root in a user's directory", 0, 1000, 50, 0, {"user 1000 50"}, 0},
      {"root in its own directory", 0, 0, 0, 0, {}, 0},
      {"root in its own, a group's directory", 0, 0, 50, 0, {}, 0},
      {"a user in another user's directory", 1000, 2000, 50, 0, {}, 0},
      {"root whose rights cannot be given up", 0, 1000, 50, EPERM, {}, kPathFileAccessError},
      {"root whose rights could be had back", 0, 1000, 50, EAGAIN, {}, kPermissionDenied},
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.set_owner("/board", c.owner, c.group);
    disk.set_account(c.owner, {c.group});
    disk.set_running_user(c.user);
    // A zero arms no failure. EPERM and EAGAIN must come out as different conditions, and neither
    // may leave a change in the log.
    if (c.refused) disk.fail_next(MemoryDisk::Op::become_user, "", c.refused);
    Files files(disk, {});
    EXPECT_EQ(condition_of([&] { files.act_as_board_owner(); }), c.condition) << c.what;
    EXPECT_EQ(disk.change_lines(), c.changes) << c.what;
    // The two refused rows have an empty log, so they expect user 0 still; only the first row
    // expects its owner, 1000.
    EXPECT_EQ(disk.user(), c.changes.empty() ? c.user : c.owner) << c.what;
  }
}

// Before any file of the board is opened: every file the run makes is the board user's.
TEST(BoardOwner, AWholeRootRunActsAsTheBoardUserFromTheStart) {
  RunFixture run;
  run.disk.add_file("/board/BULTEX.CFG", "001,MAIN,NEWS\\,^,C1,C2,C3,C4,C5,C6,C7,9\r\n");
  run.disk.add_file("/board/MSG00001.001", "06-01-95\r\n12:30\r\nMeeting\r\nBody line\r\n");
  run.disk.add_dir("/board/news");
  for (const char* d : {"/board", "/board/news"}) run.disk.set_owner(d, 1000, 50);
  run.disk.set_account(1000, {50});
  run.st.command_tail = "/C=1";
  EXPECT_EQ(run_program(run.st), 0) << run.printed();
  // Stops the test on an empty log, where front() would be undefined.
  ASSERT_FALSE(run.disk.change_lines().empty());
  // The switch must be the first change logged, not merely one of them.
  EXPECT_EQ(run.disk.change_lines().front(), "user 1000 50");
  for (const char* page :
       {"/board/news/MAIN.NWS", "/board/news/MAING.NWS", "/board/news/MAINC.NWS"}) {
    HostStat st;
    ASSERT_EQ(run.disk.stat(page, st), 0) << page;
    EXPECT_EQ(st.owner, 1000u) << page;
  }
}

}  // namespace
}  // namespace bultex
