/*
 * Runs view() on boards held in memory and compares the status, the error lines and the shown text
 * with exact expectations. The tests go through view_of(), which parses arguments as the command
 * line would, pins what varies from run to run and captures the output. Most tests are tables of
 * cases, each played on a fresh Board so that no case sees another's files or recorded changes.
 * Together they cover conference pages, RIP pages, page files with their lead-ins, the sysop's
 * code table, very long lines and the change of user.
 */
#include "view/viewer.h"

#include <gtest/gtest.h>

#include "testing/board_fixture.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

// Each line sets up one outcome: 002 has a lead-in of its own, 003 a FileName that is refused, 004
// a drive with no variable set, and 005 a page name taken by a directory. The second 001 line must
// lose to the first, or conference 1 would look in OTHER with lead-in #.
const std::string kConfig =
    "; the board\r\n"
    "001,MAIN,NEWS\\,^,C1,C2,C3,C4,C5,C6,C7,20\r\n"
    "002,SYSOP,NEWS,@,C1,C2,C3,C4,C5,C6,C7\r\n"
    "003,BAD.X,NEWS,^,C1,C2,C3,C4,C5,C6,C7\r\n"
    "004,FAR,C:\\PAGES,^,C1,C2,C3,C4,C5,C6,C7\r\n"
    "005,DIR,NEWS\\SUB,^,C1,C2,C3,C4,C5,C6,C7\r\n"
    "001,LATER,OTHER,#,C1,C2,C3,C4,C5,C6,C7\r\n";
const std::string kMainC = "^CS^VN\r\n^C6^FN^C0, hi!\r\n^PB\r\n";
// Put before a copy of the C page to form MAINR.NWS; none of it may appear in the shown text.
const std::string kRipLines = "!|c0F|Y00|#|#\r\n";

struct Board {
  MemoryDisk disk{"/board"};
  Board() {
    // The case of the names on this disk differs from BULTEX.CFG and from NEWS in its lines, so
    // the tests also rely on lookups that ignore case.
    disk.add_file("/board/bultex.cfg", kConfig);
    disk.add_file("/board/news/MAINC.NWS", kMainC);
    disk.add_file("/board/news/MAIN.NWS", "plain ^FN\r\n");
    disk.add_file("/board/news/MAINR.NWS", kRipLines + kMainC);
    disk.add_file("/board/news/SYSOPC.NWS", "@FN ^FN\r\n");
    // A directory stands where conference 5's page is looked for, which brings about the Path/File
    // access error.
    disk.add_dir("/board/news/sub/DIRC.NWS");
  }
};

struct Seen {
  int status;
  std::string errors;
  std::string shown;
};

// Colour and date are set after parsing, so the expected texts need no colour codes and do not
// depend on the clock. With an empty drive map, no drive letter has a directory.
Seen view_of(MemoryDisk& disk, std::initializer_list<std::string_view> args,
             const DriveMap& map = {}) {
  const ReadOptions read = read_view_options(std::vector<std::string_view>(args));
  EXPECT_EQ(read.error, "");
  ViewOptions o = read.options;
  o.colour = ColourWhen::never;
  o.date = Stamp{2026, 12, 24, 21, 30};
  Files files(disk, map);
  ViewEnvironment env;
  env.out_fd = -1;
  const ViewResult r = view(o, files, env);
  // Checked on every call, so a refusal or a condition that leaves a file open fails the test as
  // well.
  EXPECT_EQ(disk.open_handles(), 0);
  return Seen{r.status, r.errors, r.shown};
}

// Fills a row of 80 columns: 33 + 12 + 35.
const std::string kScreen = std::string(33, '~') + " new screen " + std::string(35, '~') + "\n";
// What kMainC becomes with the built-in table: CS gives the screen line, VN the board's name and
// version, FN the caller and PB the pause text, while C6 and C0 leave nothing because colours are
// off.
const std::string kMainShown = kScreen + "HollowBoard v2.10\nRobin, hi!\n-- more --\n";

TEST(Viewer, AConferencesPages) {
  struct Case {
    std::initializer_list<std::string_view> args;
    int status;
    std::string shown;
    std::string errors;
  };
  // An empty --lead-in leaves every code as plain text. Conference 2 expands @FN but keeps ^FN,
  // which shows that the lead-in comes from its own line. Status 2 marks the line of BULTEX.CFG
  // that is refused; pages or conferences that cannot be found give 1.
  const Case cases[] = {
      {{"1"}, 0, kMainShown, ""},
      {{"--flavour=plain", "1"}, 0, "plain Robin\n", ""},
      {{"--flavour=R", "1"}, 0, kMainShown, ""},  // the text after HEADR.RIP's part
      {{"--lead-in=", "1"}, 0, "^CS^VN\n^C6^FN^C0, hi!\n^PB\n", ""},
      {{"2"}, 0, "Robin ^FN\n", ""},  // its own lead-in
      {{"--flavour=G", "2"},
       1,
       "",
       "the pages of conference 2 are not made yet: NEWS\\SYSOPG.NWS: no such file\n"},
      {{"--flavour=R", "2"},
       1,
       "",
       "conference 2 has no R page: its FileName is SYSOP, and MAINR.NWS is made from MAIN's C "
       "page only\n"},
      {{"3"},
       2,
       "",
       "BULTEX.CFG has the wrong format for conference 3 (003): bultex /C=3 refuses its line\n"},
      {{"4"},
       1,
       "",
       "C:\\PAGES\\FARC.NWS: the drive letter's variable BULTEX_DRIVE_C is not set (Device "
       "unavailable)\n"},
      {{"5"},
       1,
       "",
       "NEWS\\SUB\\DIRC.NWS: not a file that can be read here: a directory, a device, a file "
       "this user may not read, or a link the board's rules refuse (Path/File access error)\n"},
      {{"7"}, 1, "", "conference 7 (007) is not defined in BULTEX.CFG\n"},
      {{"0"}, 1, "", "conference 0 (000) is not defined in BULTEX.CFG\n"},
  };
  for (const Case& c : cases) {
    Board board;
    const Seen seen = view_of(board.disk, c.args);
    const std::string what = std::string(*c.args.begin()) + "...";
    EXPECT_EQ(seen.status, c.status) << what;
    EXPECT_EQ(seen.shown, c.shown) << what;
    EXPECT_EQ(seen.errors, c.errors) << what;
    EXPECT_TRUE(board.disk.changes().empty()) << what;  // nothing written, no lock
  }
}

TEST(Viewer, TheRipPagesText) {
  struct Case {
    const char* what;
    std::string rip;
    std::optional<std::string> c_page;
    std::string shown;
  };
  // The third case tells two ways of finding the text apart: the RIP page no longer ends in the
  // present C page, so the text after the RIP lines is shown, "old" and not the new page. With no
  // RIP line at all, the page is shown from its start.
  const Case cases[] = {
      {"ends in MAINC.NWS", kRipLines + kMainC, kMainC, kMainShown},
      {"MAINC.NWS gone: after the RIP lines", kRipLines + kMainC, std::nullopt, kMainShown},
      {"MAINC.NWS made again since", kRipLines + "old^PB\r\n", kMainC, "old\n-- more --\n"},
      {"a RIP page with no RIP line", "x\r\n", kMainC, "x\n"},
  };
  for (const Case& c : cases) {
    Board board;
    board.disk.add_file("/board/news/MAINR.NWS", c.rip);
    if (c.c_page) {
      board.disk.add_file("/board/news/MAINC.NWS", *c.c_page);
    } else {
      board.disk.unlink("/board/news/MAINC.NWS");
    }
    const Seen seen = view_of(board.disk, {"--flavour=R", "1"});
    EXPECT_EQ(seen.status, 0) << c.what;
    EXPECT_EQ(seen.shown, c.shown) << c.what;
  }
}

TEST(Viewer, PageFilesAndTheirLeadIn) {
  struct Case {
    std::initializer_list<std::string_view> args;
    int status;
    std::string shown;
    std::string errors;
  };
  // Names match a conference's page whatever their case or slashes. A page that fits no
  // conference, or pages of two conferences, meet both ^ and @ and are refused before anything is
  // shown. With three pages, the missing one costs status 1 and an error line, but the others
  // still appear, each under its title.
  const Case cases[] = {
      {{"news/mainc.nws"}, 0, kMainShown, ""},       // MAIN's lead-in ^
      {{"NEWS\\SYSOPC.NWS"}, 0, "Robin ^FN\n", ""},  // SYSOP's @
      {{"--lead-in=^", "NEWS\\SYSOPC.NWS"}, 0, "@FN Robin\n", ""},
      {{"--page", "NEWS/MAIN.NWS"}, 0, "plain Robin\n", ""},
      // neither MAIN's nor SYSOP's: the two lead-ins differ
      {{"NEWS/OTHER.NWS"},
       2,
       "",
       "no lead-in: give --lead-in (the conferences of BULTEX.CFG these pages may be have "
       "different lead-ins)\n"},
      {{"NEWS/MAIN.NWS", "NEWS/SYSOPC.NWS"},
       2,
       "",
       "no lead-in: give --lead-in (the conferences of BULTEX.CFG these pages may be have "
       "different lead-ins)\n"},
      {{"--lead-in=^", "NEWS/MAIN.NWS", "NEWS/NONE.NWS", "NEWS/MAINC.NWS"},
       1,
       "==> NEWS/MAIN.NWS <==\nplain Robin\n==> NEWS/MAINC.NWS <==\n" + kMainShown,
       "NEWS/NONE.NWS: no such file\n"},
      {{"--lead-in=^", "NEWS/SUB/DIRC.NWS"},
       1,
       "",
       "NEWS/SUB/DIRC.NWS: not a file that can be read here: a directory, a device, a file "
       "this user may not read, or a link the board's rules refuse (Path/File access error)\n"},
      {{"--lead-in=^", "NEWS/A|B"}, 1, "", "NEWS/A|B: Bad file name\n"},
  };
  for (const Case& c : cases) {
    Board board;
    const Seen seen = view_of(board.disk, c.args);
    std::string what;
    for (std::string_view a : c.args) what += " " + std::string(a);
    EXPECT_EQ(seen.status, c.status) << what;
    EXPECT_EQ(seen.shown, c.shown) << what;
    EXPECT_EQ(seen.errors, c.errors) << what;
  }
}

TEST(Viewer, NoBultexCfg) {
  MemoryDisk disk("/board");
  disk.add_file("/board/PAGE.NWS", "^FN\r\n");
  Seen seen = view_of(disk, {"1"});
  EXPECT_EQ(seen.status, 1);
  EXPECT_EQ(seen.errors, "no BULTEX.CFG in the working directory\n");
  // A page file needs BULTEX.CFG only for its lead-in, so the same page is refused here and shown
  // below once --lead-in is given.
  seen = view_of(disk, {"PAGE.NWS"});
  EXPECT_EQ(seen.status, 2);
  EXPECT_EQ(seen.errors, "no lead-in: give --lead-in (no BULTEX.CFG in the working directory)\n");
  seen = view_of(disk, {"--lead-in=^", "PAGE.NWS"});
  EXPECT_EQ(seen.status, 0);
  EXPECT_EQ(seen.shown, "Robin\n");
}

TEST(Viewer, TheSysopsCodeTable) {
  struct Case {
    std::string table;
    int status;
    std::string shown;
    std::string errors;
  };
  const Case cases[] = {
      {"FN text Alice\r\nPB text [more]\r\n", 0,
       kScreen + "HollowBoard v2.10\nAlice, hi!\n[more]\n", ""},
      // a Linux editor's lines
      {"; mine\nFN text Alice\nVN text HB\nCS none\n", 0, "^CSHB\nAlice, hi!\n-- more --\n", ""},
      {"FN text Alice\r\n\r\nC6 colour 99\r\n", 2, "",
       "BULTEXV.CFG line 3: a colour is 0 to 15 or default, not \"99\"\n"},
      {"FN text A\nFN blink\n", 2, "",
       "BULTEXV.CFG line 2: no such action: \"blink\" (colour, text, screen, more, caller-first, "
       "caller-last, date, time or none)\n"},
  };
  for (const Case& c : cases) {
    Board board;
    board.disk.add_file("/board/bultexv.cfg", c.table);
    const Seen seen = view_of(board.disk, {"1"});
    EXPECT_EQ(seen.status, c.status) << c.table;
    EXPECT_EQ(seen.shown, c.shown) << c.table;
    EXPECT_EQ(seen.errors, c.errors) << c.table;
  }
}

TEST(Viewer, PagesBeyondTheLineLimitAndPastCtrlZ) {
  Board board;
  // The literal is split because the 'a' of "after" is a hex digit and would otherwise be taken
  // into the \x1A escape.
  board.disk.add_file("/board/news/MAINC.NWS", std::string(100000, 'x') + "\x1A" + "after\r\n");
  const Seen seen = view_of(board.disk, {"1"});
  EXPECT_EQ(seen.status, 0);
  // 100000 characters fill 1250 rows of 80, each ended by LF. The Ctrl-Z byte is shown as an arrow
  // of 3 UTF-8 bytes, and "after" with its LF adds 6, for 101259 in all.
  EXPECT_EQ(seen.shown.size(), 100000 + 1250 + 3 + 6);  // rows of 80, the mark, "after"
  EXPECT_TRUE(
      seen.shown.ends_with("\xE2\x86\x92"
                           "after\n"));
}

TEST(Viewer, RootGivesUpRootInAnotherUsersBoard) {
  Board board;
  board.disk.set_owner("/board", 1000, 1000);
  const Seen seen = view_of(board.disk, {"1"});
  EXPECT_EQ(seen.status, 0);
  const std::vector<std::string> changes = board.disk.change_lines();
  // The change of user is the only entry allowed; a file written or a lock taken would add
  // another.
  EXPECT_EQ(changes, std::vector<std::string>{"user 1000 1000"});
}

}  // namespace
}  // namespace bultex
