// Whole runs on the in-memory disk: the pages of a small board byte for byte, and what a failure
// in the middle of generation leaves behind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "run/run_program.h"
#include "testing/run_fixture.h"

namespace bultex {
namespace {

const char* const kOldPages[] = {"/board/news/MAIN.NWS", "/board/news/MAING.NWS",
                                 "/board/news/MAINC.NWS", "/board/news/MAINR.NWS"};

// A board with three items of conference 1 and the pages of an earlier run.
void make_board(MemoryDisk& disk) {
  disk.add_file("/board/BULTEX.CFG", "001,MAIN,NEWS\\,^,C1,C2,C3,C4,C5,C6,C7,9\r\n");
  disk.add_file("/board/HEADR.RIP", "!|rip\r\n");
  for (const char* name : {"MSG00001.001", "MSG00002.001", "MSG00003.001"}) {
    disk.add_file(std::string("/board/") + name, "06-01-95\r\n12:30\r\nMeeting\r\nBody line\r\n");
  }
  for (const char* page : kOldPages) disk.add_file(page, std::string("old ") + page);
}

std::string last_line(const std::string& console) {
  const std::size_t end = console.rfind("\r\n");
  const std::size_t start = console.rfind("\r\n", end - 1);
  return console.substr(start + 2, end - start - 2);
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(BULTEX_SOURCE_DIR) + "/news/golden/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three pages of a two-item board, as the program on the real disk made them (kept in
// news/golden/): header blocks, rules, greetings, bodies and trailers, highest item first.
TEST(Generation, ASmallBoardGivesTheGoldenPages) {
  RunFixture run;
  run.disk.add_file("/board/BULTEX.CFG", "001,MAIN,NEWS\\,^,C1,C2,C3,C4,C5,C6,C7,20\r\n");
  run.disk.add_file("/board/MSG00001.001",
                    "12-20-26\r\n21:05\r\nFirst subject\r\nLine one\r\n\r\nLine three\r\n");
  run.disk.add_file("/board/MSG00012.001",
                    "12-21-26\r\n08:30\r\nA second, longer subject line\r\nOnly line\r\n");
  run.disk.add_dir("/board/news");
  run.st.command_tail = "/C=1";
  EXPECT_EQ(run_program(run.st), 0);
  EXPECT_EQ(run.disk.names("/board/news"),
            (std::vector<std::string>{"MAIN.NWS", "MAING.NWS", "MAINC.NWS"}));
  for (const char* page : {"MAIN.NWS", "MAING.NWS", "MAINC.NWS"}) {
    EXPECT_EQ(run.disk.contents(std::string("/board/news/") + page), golden(page)) << page;
  }
}

struct Fault {
  const char* what;
  MemoryDisk::Op op;
  const char* path_part;
  int err;
  const char* report;  // the failure line, up to the location
};

TEST(Generation, FailureLeavesTheEarlierPagesAndNoTemporary) {
  const Fault faults[] = {
      {"item vanished", MemoryDisk::Op::open, "MSG00002.001", ENOENT,
       "File not found in line 12520"},
      {"item unreadable", MemoryDisk::Op::read, "MSG00003.001", EIO,
       "Device I/O error in line 12540"},
      // Pages are written to unnamed files in /board/news, or to named temporaries there.
      {"page write refused", MemoryDisk::Op::write, "/board/news", EFBIG,
       "Disk full in line 12590"},
      {"page sync fails", MemoryDisk::Op::sync, "/board/news", ENOSPC, "Disk full in line 12590"},
      {"temporary not created", MemoryDisk::Op::open_unnamed, "/board/news", EACCES,
       "Path/File access error in line 12500"},
      {"named temporary not created", MemoryDisk::Op::open, "/board/news/", EACCES,
       "Path/File access error in line 12500"},
      {"page not named for the swap", MemoryDisk::Op::link_unnamed, "/board/news", ENOSPC,
       "Disk full in line 12590"},
      // The plain page is already in place when the G page cannot be: it is put back.
      {"second page not published", MemoryDisk::Op::rename, "MAING.NWS", EACCES,
       "Path/File access error in line 12590"},
      {"third page not published", MemoryDisk::Op::rename, "MAINC.NWS", EROFS,
       "Permission denied in line 12590"},
  };
  for (const Fault& f : faults) {
    RunFixture run;
    make_board(run.disk);
    if (f.op == MemoryDisk::Op::open) run.disk.refuse_unnamed();
    run.disk.fail_next(f.op, f.path_part, f.err);
    run.st.command_tail = "/C=1";
    EXPECT_EQ(run_program(run.st), 255) << f.what;
    EXPECT_EQ(last_line(run.printed()).substr(0, std::string(f.report).size()), f.report)
        << f.what << "\n"
        << run.printed();
    for (const char* page : kOldPages) {
      EXPECT_EQ(run.disk.contents(page), std::string("old ") + page) << f.what;
    }
    for (const std::string& name : run.disk.names("/board/news")) {
      EXPECT_NE(name.front(), '.') << f.what << ": a temporary was left\n" << run.disk.dump();
    }
    EXPECT_TRUE(run.disk.exists("/board/MATCH.$$$")) << f.what;
    EXPECT_EQ(run.disk.open_handles(), 0) << f.what;
  }
}

// A directory that cannot be synced fails the publication like any other step: the earlier
// pages are put back, and nothing of the run is left beside them.
TEST(Generation, ADirectoryThatCannotBeSyncedIsReported) {
  RunFixture run;
  make_board(run.disk);
  run.disk.fail_next(MemoryDisk::Op::sync_directory, "/board/news", EIO);
  run.st.command_tail = "/C=1";
  EXPECT_EQ(run_program(run.st), 255);
  EXPECT_EQ(last_line(run.printed()).substr(0, 30), "Device I/O error in line 12590");
  for (const char* page : kOldPages) EXPECT_EQ(run.disk.contents(page), std::string("old ") + page);
  EXPECT_EQ(run.disk.names("/board/news").size(), 4u) << run.disk.dump();
}

TEST(Generation, FullDiskWhileWritingPages) {
  RunFixture run;
  make_board(run.disk);
  run.disk.set_space(100);  // enough for the work files, not for the pages
  run.st.command_tail = "/C=1";
  EXPECT_EQ(run_program(run.st), 255);
  EXPECT_EQ(last_line(run.printed()).substr(0, 17), "Disk full in line") << run.printed();
  for (const char* page : kOldPages) EXPECT_EQ(run.disk.contents(page), std::string("old ") + page);
  EXPECT_EQ(run.disk.names("/board/news").size(), 4u) << run.disk.dump();
}

TEST(Generation, CompleteRunPublishesEveryPageAndRemovesTheWorkFiles) {
  RunFixture run;
  make_board(run.disk);
  run.st.command_tail = "/C=1";
  EXPECT_EQ(run_program(run.st), 0) << run.printed();
  for (int page = 0; page < 3; ++page) {
    EXPECT_EQ(run.disk.contents(kOldPages[page]).substr(0, 7), "^CS^VN\r") << kOldPages[page];
  }
  EXPECT_EQ(run.disk.contents("/board/news/MAINR.NWS"),
            "!|rip\r\n" + run.disk.contents("/board/news/MAINC.NWS"));
  EXPECT_FALSE(run.disk.exists("/board/MATCH.$$$"));
  EXPECT_FALSE(run.disk.exists("/board/MATCH.@@@"));
  EXPECT_EQ(run.disk.names("/board/news").size(), 4u) << run.disk.dump();
  EXPECT_EQ(run.disk.open_handles(), 0);
}

// A search the system cannot carry out for lack of handles or memory fails at the search's own
// line: it is not a missing configuration, a conference without items or a missing lead-in.
TEST(Generation, ASearchWithoutHandlesOrMemoryFailsAtItsLine) {
  const Fault faults[] = {
      {"configuration check", MemoryDisk::Op::list, "/board", EMFILE,
       "Too many files in line 10200"},
      {"item search", MemoryDisk::Op::dos_attributes, "MSG00002.001", ENFILE,
       "Too many files in line 10100"},
      {"RIP lead-in", MemoryDisk::Op::dos_attributes, "HEADR.RIP", ENOMEM,
       "Out of string space in line 12590"},
  };
  for (const Fault& f : faults) {
    RunFixture run;
    make_board(run.disk);
    run.disk.fail_next(f.op, f.path_part, f.err);
    run.st.command_tail = "/C=1";
    EXPECT_EQ(run_program(run.st), 255) << f.what;
    EXPECT_EQ(last_line(run.printed()).substr(0, std::string(f.report).size()), f.report)
        << f.what << "\n"
        << run.printed();
  }
}

TEST(Generation, BreakBeforeAnyStageIsTakenAtOnce) {
  RunFixture run;
  make_board(run.disk);
  run.st.command_tail = "/C=1";
  set_break_requested(true);
  const int status = run_program(run.st);
  set_break_requested(false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.printed(), "*Break*");
  EXPECT_TRUE(run.disk.change_lines().empty());
}

}  // namespace
}  // namespace bultex
