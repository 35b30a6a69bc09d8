/*
 * Checks which host entry a DOS name reaches, by opening names through Files on a disk in memory.
 * Reads go through outcome(), which folds the text and the condition number into one string, so
 * that a table row can expect either. The tests that write look at the disk's record of changes
 * instead, where a create and a truncate tell a new file from a replaced one. Listings and the
 * working directory are kept once read, so the moment a Files is made and first used matters in
 * several tests.
 */
#include "run/files.h"

#include <gtest/gtest.h>

#include <functional>

#include "run/break_flag.h"
#include "run/failure.h"
#include "testing/board_fixture.h"
#include "testing/memory_disk.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

// What opening a name gives: the lines read, or the condition.
std::string outcome(Files& files, std::string_view name) {
  std::string lines;
  // Condition 0 means the read succeeded. The expected values show each line ended by "|": a file
  // holding "mixed\r\n" gives "mixed|".
  const int c = condition_of([&] { lines = read_all(files, name); });
  return c ? "condition " + std::to_string(c) : lines;
}

TEST(FileNames, OpeningResolvesDrivesCaseAndEightThreeForms) {
  Board board;
  // C and E reach the same directory, so both hold the working directory; on such a tie the lower
  // letter, C, is the current drive. G is defined but has no directory behind it (71), while X is
  // not defined at all (68).
  Files files(board.disk, drives({{'C', "/srv/bbs"},
                                  {'D', "/srv/bbs2"},
                                  {'E', "/srv/link"},
                                  {'F', "/home/sysop"},
                                  {'G', "/srv/missing"}}));
  struct Case {
    // A std::string, since one row builds its name of 130 letters at run time.
    std::string name;
    const char* result;
  };
  const Case cases[] = {
      // name                        result
      {"NEWSFILES", "short|"},  // NEWSFILE.S, not the "newsfiles" beside it
      {"newsfiles", "short|"},
      {"MSG123456.001", "item|"},
      {"FOO.", "foo|"},
      {"foo", "foo|"},
      {"A.B.C", "condition 64"},
      {"A B", "condition 64"},
      {"A<B", "condition 64"},
      {"A|B", "condition 64"},
      {"MSG?????.001", "condition 64"},
      {"", "condition 52"},
      {std::string(130, 'A'), "condition 64"},
      {"NOSUCH.TXT", "condition 53"},
      {"NOSUCH\\FOO", "condition 76"},
      {"FOO\\X.TXT", "condition 76"},  // a file where a directory should be
      {"SUB", "condition 75"},         // a directory opened as a file
      {"SUB\\", "condition 75"},
      {"sub\\X.TXT", "x|"},
      {"SUB\\..\\FOO", "foo|"},
      {"NOSUCH\\..\\FOO", "foo|"},  // ".." goes on the name, not on the disk
      {".\\FOO", "foo|"},
      {"..\\NEWS\\MAIN.NWS", "main|"},
      {"..\\..\\ROOT.TXT", "condition 64"},  // above the drive's root
      {"\\ROOT.TXT", "root1|"},
      {"\\NEWS\\MAIN.NWS", "main|"},
      {"C:\\NEWS\\MAIN.NWS", "main|"},
      {"c:/news//main.nws", "main|"},
      {"C:FOO", "foo|"},  // the working directory lies inside C's root
      {"D:\\BOARD\\OTHER.TXT", "other|"},
      {"D:ROOT.TXT", "root2|"},                  // it does not lie inside D's: D's root
      {"E:\\NEWS\\MAIN.NWS", "main|"},           // a root through a symbolic link
      {"E:FOO", "foo|"},                         // holds the working directory by device and inode
      {"F:\\BOARDNEWS\\LONG.TXT", "long dir|"},  // a long directory name as written
      {"F:\\BOARDNEW.S\\LONG.TXT", "condition 76"},
      {"X:\\FOO", "condition 68"},
      {"x:FOO", "condition 68"},
      {"G:\\FOO", "condition 71"},
  };
  // One Files serves all the rows, so a listing read for one name is there for the next; no row
  // changes the disk.
  for (const Case& c : cases) EXPECT_EQ(outcome(files, c.name), c.result) << c.name;
}

// With B at /srv and C at /srv/bbs, both roots hold /srv/bbs/board. The walk up from there meets
// /srv/bbs first, so "\ROOT.TXT" is looked for on C. B still keeps its own place, bbs then board:
// "B:..\ROOT.TXT" drops board and ends at /srv/bbs/ROOT.TXT.
TEST(FileNames, TheCurrentDriveIsTheInnermostRootHoldingTheWorkingDirectory) {
  struct Case {
    const char* cwd;
    DriveMap map;
    const char* name;
    const char* result;
  };
  const Case cases[] = {
      // cwd               drives                                name         result
      {"/srv/bbs2/board", drives({{'C', "/srv/bbs"}, {'D', "/srv/bbs2"}}), "\\ROOT.TXT", "root2|"},
      {"/srv/bbs2/board", drives({{'C', "/srv/bbs"}, {'D', "/srv/bbs2"}}), "C:ROOT.TXT", "root1|"},
      {"/srv/bbs/board", drives({{'B', "/srv"}, {'C', "/srv/bbs"}}), "\\ROOT.TXT", "root1|"},
      {"/srv/bbs/board", drives({{'B', "/srv"}, {'C', "/srv/bbs/"}}), "\\ROOT.TXT", "root1|"},
      {"/srv/bbs/board", drives({{'B', "/srv"}, {'C', "/srv/bbs"}}), "B:\\BBS\\ROOT.TXT", "root1|"},
      {"/srv/bbs/board", drives({{'B', "/srv"}, {'C', "/srv/bbs"}}), "B:..\\ROOT.TXT", "root1|"},
      {"/srv/bbs/board", drives({{'C', "/srv/link"}}), "\\ROOT.TXT", "root1|"},
      {"/srv/bbs/board", drives({}), "\\srv\\bbs\\root.txt", "root1|"},
      {"/srv/bbs/board", drives({}), "..\\ROOT.TXT", "root1|"},
      {"/home/sysop", drives({{'C', "/srv/bbs"}}), "\\ROOT.TXT", "condition 53"},  // host "/"
      {"/home/sysop", drives({{'C', "/srv/bbs"}}), "C:ROOT.TXT", "root1|"},
  };
  for (const Case& c : cases) {
    // Made anew for each row, because the working directory and the drives holding it are worked
    // out once and then kept; it has to be set before the first name is resolved.
    Board board;
    board.disk.set_working_directory(c.cwd);
    Files files(board.disk, c.map);
    EXPECT_EQ(outcome(files, c.name), c.result) << c.cwd << " " << c.name;
  }
}

// The nine letters become the form NEWSFILE.S, which the entry "newsfiles" does not match,
// although it is spelled just like the name asked for.
TEST(FileNames, NewsfilesWithoutItsEightThreeFormIsMissing) {
  MemoryDisk disk("/board");
  disk.add_file("/board/newsfiles", "long\r\n");
  Files files(disk, {});
  EXPECT_EQ(outcome(files, "NEWSFILES"), "condition 53");
}

TEST(FileNames, CaseTwinsOpenTheExactSpellingElseTheSmallest) {
  MemoryDisk disk("/board");
  disk.add_file("/board/main.NWS", "lower\r\n");
  disk.add_file("/board/Main.nws", "mixed\r\n");
  disk.add_dir("/board/news");
  disk.add_dir("/board/News");
  disk.add_file("/board/news/a.txt", "lower dir\r\n");
  disk.add_file("/board/News/a.txt", "mixed dir\r\n");
  {
    Files files(disk, {});
    // A file is looked for by its upper-case form, MAIN.NWS, which neither twin spells exactly, so
    // typing lower case gives "main.NWS" no advantage. Capitals sort before small letters.
    EXPECT_EQ(outcome(files, "main.nws"), "mixed|");         // "Main.nws" is the smallest spelling
    EXPECT_EQ(outcome(files, "news\\a.txt"), "lower dir|");  // directories: as written
    // Neither directory is spelled "NEWS", so the smallest spelling, "News", is taken.
    EXPECT_EQ(outcome(files, "NEWS\\a.txt"), "mixed dir|");
  }
  disk.add_file("/board/MAIN.NWS", "upper\r\n");
  // A new Files, so that the directory is read with the third twin in it; that one spells the form
  // exactly and wins.
  Files files(disk, {});
  EXPECT_EQ(outcome(files, "main.nws"), "upper|");
}

TEST(FileNames, CreatedFilesGetTheUpperCaseFormReplacedOnesKeepTheirSpelling) {
  Board board;
  MemoryDisk& disk = board.disk;
  Files files(disk, drives({{'C', "/srv/bbs"}}));
  const auto write = [&](std::string_view name) {
    TextFile f = files.open_write(name);
    files.write_line(f, "new");
    files.close(f);
  };
  // The extension is cut to three letters, so the file is made as NEWFILE.TXT.
  write("newfile.txtx");
  write("c:\\news\\new.nws");
  write("foo");
  // The base is cut to eight characters, MSG12345, which matches the entry msg12345.001 already
  // there; that file is replaced and keeps its lower-case name.
  write("MSG123456.001");
  // The whole record is compared, in order, so an extra change to the disk would fail here too.
  EXPECT_EQ(disk.change_lines(),
            (Names{"create /srv/bbs/board/NEWFILE.TXT", "create /srv/bbs/news/NEW.NWS",
                   "truncate /srv/bbs/board/FOO", "truncate /srv/bbs/board/msg12345.001"}));
  EXPECT_EQ(disk.contents("/srv/bbs/board/msg12345.001"), "new\r\n");
  // The listing knows the new file: writing it again replaces it, under the same name.
  write("NEWFILE.TXT");
  // A truncate, not a second create, shows that the name was found.
  EXPECT_EQ(disk.change_lines().back(), "truncate /srv/bbs/board/NEWFILE.TXT");
}

TEST(FileNames, AMissJustBeforeACreationReadsTheDirectoryAgain) {
  MemoryDisk disk("/board");
  disk.add_file("/board/a.txt", "");
  Files files(disk, {});
  EXPECT_EQ(search(files, "*.*"), (Names{"A.TXT"}));  // the listing is read now
  disk.add_file("/board/late.txt", "someone else's\r\n");
  EXPECT_EQ(outcome(files, "LATE.TXT"), "condition 53");  // kept for the run
  // Opening for writing reads the directory once more after the miss. Without that, LATE.TXT would
  // be made as a second file beside late.txt.
  TextFile f = files.open_write("LATE.TXT");
  files.close(f);
  // The lower-case spelling shows that the entry already on the disk was taken.
  EXPECT_EQ(disk.change_lines(), (Names{"truncate /board/late.txt"}));
  EXPECT_EQ(disk.names("/board"), (Names{"a.txt", "late.txt"}));
}

}  // namespace
}  // namespace bultex
