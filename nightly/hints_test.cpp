// The hints of a verdict, from a run of the program on a small board and a look at that board:
// each names the file, variable or directory to mend, and only where the board proves it.
#include "nightly/hints.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "nightly/board_look.h"
#include "run/run_program.h"
#include "testing/board_fixture.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

// The rest of a conference line after its Drive/Path. Being a char array, it has to be joined to a
// std::string, which is why the rows wrap their first part in one.
constexpr char kStyles[] = ",^,C1,C2,C3,C4,C5,C6,C7,20";

// Four lines with CR LF: the stamp's two parts, the subject and one line of body, so an item made
// here passes the minimum of three lines.
std::string item(const std::string& subject) {
  return "12-24-26\r\n22:30\r\n" + subject + "\r\nHello.\r\n";
}

// Rows are filled in member order, so a row must give everything up to hints, and may leave off
// the two members after it. The rows about root runs are the ones that go further.
struct Case {
  const char* what;
  std::string config;  // BULTEX.CFG
  std::function<void(MemoryDisk&)> board = [](MemoryDisk&) {};
  const char* conference = "1";
  DriveMap drives = {};
  // Maps a host path to the errno that the look at the board gets for it. It does not make the run
  // itself fail: a row must also set the matching failure on the disk, or the run and the look
  // would disagree.
  std::map<std::string, int> unwritable = {};  // directories the run may not write in
  std::vector<std::string> hints;
  // The account groups of the board's owner (uid 1234), and whether root may change users.
  std::optional<std::vector<uint32_t>> owner_groups = std::vector<uint32_t>{1234};
  bool may_change_users = true;
};

// Each row runs the program's own stages on a small board in memory, judges the printed lines and
// compares the whole list of hints, so a surplus hint or a changed order fails as surely as a
// missing one.
TEST(Hints, EachNamesWhatToMend) {
  const std::string main_line = std::string("001,MAIN,NEWS\\") + kStyles + "\r\n";
  // The doubled backslashes are for C++ only; the hint shows sed one backslash before each r. The
  // file's name follows the trailing space.
  const std::string lf = "sed -i 's/\\r*$/\\r/' ";
  const Case cases[] = {
      {"BULTEX.CFG with LF line ends: a conference past the first is not found",
       std::string("001,MAIN,NEWS\\") + kStyles + "\n002,TWO,NEWS\\" + kStyles + "\n",
       [](MemoryDisk&) {},
       "2",
       {},
       {},
       {"bultex.cfg ends its lines with LF alone, which the program does not take for a line "
        "end: " +
        lf + "bultex.cfg"}},
      {"BULTEX.CFG with LF line ends: the first conference's line runs on into the next",
       std::string("001,MAIN,NEWS\\,^,C1,C2,C3,C4,C5\n002,TWO,NEWS\\") + kStyles + "\n",
       [](MemoryDisk&) {},
       "1",
       {},
       {},
       {"bultex.cfg ends its lines with LF alone, which the program does not take for a line "
        "end: " +
        lf + "bultex.cfg"}},
      {"an item with LF line ends",
       main_line,
       [](MemoryDisk& d) { d.add_file("/board/msg00001.001", "12-24-26\n22:30\nHi\nBody\n"); },
       "1",
       {},
       {},
       {"msg00001.001 ends its lines with LF alone, which the program does not take for a line "
        "end: " +
        lf + "msg00001.001"}},
      {"an item of two lines",
       main_line,
       [](MemoryDisk& d) { d.add_file("/board/MSG00001.001", "12-24-26\r\n22:30\r\n"); },
       "1",
       {},
       {},
       {"MSG00001.001 has 2 lines; an item needs three at least (the sending stamp's two parts "
        "and the subject)"}},
      {"a drive letter without its variable",
       std::string("001,MAIN,D:\\NEWS\\") + kStyles + "\r\n",
       [](MemoryDisk&) {},
       "1",
       {},
       {},
       {"BULTEX_DRIVE_D is not set, and Drive/Path D:\\NEWS\\ needs it: set it where the night "
        "starts (Environment= in the service's drop-in, a line of the cron file)"}},
      {"a drive letter whose root does not exist",
       std::string("001,MAIN,D:\\NEWS\\") + kStyles + "\r\n",
       [](MemoryDisk&) {},
       "1",
       drives({{'D', "/nowhere"}}),
       {},
       {"BULTEX_DRIVE_D=/nowhere names no directory: make it, or correct the variable"}},
      {"a Drive/Path that does not exist",
       std::string("001,MAIN,PAGES\\") + kStyles + "\r\n",
       [](MemoryDisk&) {},
       "1",
       {},
       {},
       {"Drive/Path PAGES\\ names no directory: make it (mkdir) and give it to the board's user"}},
      {"a news directory read-only to the run",
       main_line,
       [](MemoryDisk& d) {
         // Both ways of opening in NEWS fail with the errno that unwritable gives for it below, so
         // the run meets the same read-only directory that the look reports.
         d.fail_next(MemoryDisk::Op::open_unnamed, "/board/NEWS", EROFS, 100);
         d.fail_next(MemoryDisk::Op::open_lock_file, "/board/NEWS", EROFS, 100);
       },
       "1",
       {},
       {{"/board/NEWS", EROFS}},
       {"/board/NEWS is read-only to the night: under bultex.service every directory the runs "
        "write must be within ReadWritePaths="}},
      {"a working directory the run may not write",
       main_line,
       [](MemoryDisk& d) {
         // The work file and the lock file are both refused in the working directory. The failure
         // therefore comes outside the page lines, and the hint must name /board and not NEWS.
         d.fail_next(MemoryDisk::Op::open, "MATCH.$$$", EACCES, 100);
         d.fail_next(MemoryDisk::Op::open_lock_file, "/board/", EACCES, 100);
       },
       "1",
       {},
       {{"/board", EACCES}},
       {"the night's user may not make files in /board (owner 0, group 0, mode 0755)"}},
      {"a read-only page",
       main_line,
       [](MemoryDisk& d) {
         d.add_file("/board/NEWS/MAIN.NWS", "earlier\r\n");
         // NEWS itself stays writable in this row, so the directory gives no hint and the page's
         // own write bit is what remains to be named.
         d.set_owner_write("/board/NEWS/MAIN.NWS", false);
       },
       "1",
       {},
       {},
       {"/board/NEWS/MAIN.NWS is read-only: chmod u+w it, or remove it"}},
      {"a page that is a stranger's link in a sticky directory",
       main_line,
       [](MemoryDisk& d) {
         d.add_file("/etc/passwd", "root\r\n");
         // Mode 01777 lets others write in the directory and sets the sticky bit. The link belongs
         // to 1234 and the directory to 2000, so the link is not the directory owner's, which is
         // what the expected hint turns on.
         d.set_mode("/board/NEWS", 01777);
         d.set_owner("/board/NEWS", 2000, 2000);
         d.add_symlink("/board/NEWS/MAIN.NWS", "/etc/passwd");
         d.set_owner("/board/NEWS/MAIN.NWS", 1234, 1234);
       },
       "1",
       {},
       {},
       {"/board/NEWS/MAIN.NWS is a symbolic link the run may not follow there (in a directory "
        "that others may write, only a link of the running user's or of the directory's owner "
        "is followed): chown -h it to the directory's owner, or replace it by the file"}},
      {"complete, but no RIP lead-in",
       main_line,
       [](MemoryDisk& d) { d.unlink("/board/HEADR.RIP"); },
       "1",
       {},
       {},
       {"no HEADR.RIP in the working directory, so no RIP page (MAINR.NWS) is made"}},
      {"complete, but no MAIN conference's C page for the RIP page",
       std::string("002,SYSOP,NEWS\\") + kStyles + "\r\n",
       [](MemoryDisk& d) { d.add_file("/board/MSG00001.002", item("Sysop")); },
       "2",
       {},
       {},
       {"no MAINC.NWS in NEWS\\ for the RIP page, which is made from the MAIN conference's C "
        "page: run that conference first"}},
      {"complete, with case twins",
       main_line,
       [&](MemoryDisk& d) { d.add_file("/board/BULTEX.CFG", main_line); },
       "1",
       {},
       {},
       {"/board holds bultex.cfg and BULTEX.CFG, which the board takes for one name: rename or "
        "remove all but one"}},
      {"a directory planted at the run's lock file",
       main_line,
       [](MemoryDisk& d) { d.add_dir("/board/.bultex-run.lock"); },
       "1",
       {},
       {},
       {"/board/.bultex-run.lock is a directory, which a run never takes for its lock file (nor "
        "opens or removes): remove it (its owner or root may), and the next run makes its own"}},
      {"a link planted at the publication's lock file",
       main_line,
       [](MemoryDisk& d) { d.add_symlink("/board/NEWS/.bultex-publish.lock", "/board/x"); },
       "1",
       {},
       {},
       {"/board/NEWS/.bultex-publish.lock is a symbolic link, which a run never takes for its "
        "lock file (nor opens or removes): remove it (its owner or root may), and the next run "
        "makes its own"}},
      {"a root run in a board whose owner has no group but 0",
       main_line,
       [](MemoryDisk& d) {
         d.set_owner("/board", 1234, 0);
         // The change of user fails with the same EPERM as in the next row; what separates the two
         // hints is the owner's groups here, {0}, and may_change_users there.
         d.fail_next(MemoryDisk::Op::become_user, "", EPERM);
       },
       "1",
       {},
       {},
       {"the account of the board's owner (uid 1234) has no group but group 0, which a run "
        "never takes: give it a group of its own (usermod -g)"},
       std::vector<uint32_t>{0}},
      {"a root run that may not change users",
       main_line,
       [](MemoryDisk& d) {
         d.set_owner("/board", 1234, 1234);
         d.fail_next(MemoryDisk::Op::become_user, "", EPERM);
       },
       "1",
       {},
       {},
       {"the night runs as root without the capability to change users, as in a sandbox that "
        "takes it away: run it as the board's user (User= in the drop-in, the user field of the "
        "cron line)"},
       std::vector<uint32_t>{1234},
       false},
      {"undefined, nothing to mend but the command line",
       main_line,
       [](MemoryDisk&) {},
       "3",
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisk disk;
    // Spelled in lower case so that the rows prove two things: the file is found without regard to
    // case, and the hint quotes the spelling on disk, which the sed command needs.
    disk.add_file("/board/bultex.cfg", c.config);
    disk.add_file("/board/HEADR.RIP", "!|rip\r\n");
    disk.add_file("/board/MSG00002.001", item("Second"));
    disk.add_dir("/board/NEWS");
    // Called after the common files are in place, so that a row can remove one, as the row without
    // HEADR.RIP does, or put another beside it.
    c.board(disk);

    Files files(disk, c.drives);
    Console console(-1);
    RunState st(console, files);
    st.command_tail = std::string("/C=") + c.conference;
    const ProgramEnd end = run_to_end(st);
    files.close_all();
    RunJudge judge;
    LineSplitter split;
    // The verdict is drawn from the printed lines, as for a run whose output is all that is known
    // of it; the RunState is not consulted.
    split.feed(console.captured(), [&](std::string_view line) { judge.line(line); });
    RunEnd ended;
    // The signal keeps its default, as no row raises a stop.
    ended.exit_status = end.exit_status;
    // Pads the option's value to the code that the look expects: "1" gets two zeros and becomes
    // "001".
    const std::string code = std::string(3 - std::strlen(c.conference), '0') + c.conference;
    // The host's answers come from the row, so the result does not depend on the account or the
    // rights under which the tests run.
    HostLooks host;
    host.may_write = [&](const std::string& dir) {
      const auto found = c.unwritable.find(dir);
      // A directory that the row does not list counts as writable.
      return found == c.unwritable.end() ? 0 : found->second;
    };
    host.account_groups = [&](uint32_t user) {
      return user == 1234 ? c.owner_groups : std::nullopt;
    };
    host.may_change_users = [&] { return c.may_change_users; };
    // The look has to follow the run, since it takes the facts that the judge gathered from the
    // output. It gets the same drive map as the run, so both resolve a Drive/Path alike.
    const BoardFacts facts = look_at_board(disk, c.drives, code, judge.facts(), host);
    EXPECT_EQ(hints_for(judge.judge(ended), judge.facts(), facts), c.hints) << console.captured();
  }
}

TEST(Hints, ABultexCfgThatDefinesNoConference) {
  // With LF alone the first text is a single line that starts with ";", so its conference is lost
  // in the comment and the hint is due. The second is a proper comment line with CR LF: it defines
  // nothing either, but conversion would not help.
  for (const auto& [config, hinted] : std::vector<std::pair<std::string, bool>>{
           {"; the board\n001,MAIN,NEWS\\,^\n", true}, {"; the board\r\n", false}}) {
    MemoryDisk disk;
    disk.add_file("/board/BULTEX.CFG", config);
    // No run has taken place here, so the conference code and the run's facts are empty; the
    // configuration file alone has to yield the hint.
    const std::optional<std::string> hint = hint_for_no_conference(
        look_at_board(disk, {}, {}, {}, host_looks([](const std::string&) { return 0; })));
    EXPECT_EQ(hint.has_value(), hinted) << config;
    if (hint) {
      EXPECT_NE(hint->find("sed -i 's/\\r*$/\\r/' BULTEX.CFG"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace bultex
