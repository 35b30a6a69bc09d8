/*
 * Runs the Files services over an in-memory disk and compares what they return, the conditions
 * they raise and the changes the disk logs. A test fills a MemoryDisk, makes a Files object over
 * it and calls the services in the order a stage would; the disk is declared first because Files
 * keeps a reference to it. Files keeps directory listings once read, so entries put straight on
 * the disk must be there before the first lookup, unless the stale listing is the point. Outcomes
 * are reduced to plain values: text for lines read, a list for names found, and a number for a
 * condition, with 0 for none.
 */
#include "run/files.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

#include <functional>

#include "run/break_flag.h"
#include "run/failure.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

// The index is the letter's distance from 'A', so letters must be given in upper case: 'C' gives
// 2, while 'c' would give 34. Letters left out keep what a fresh DriveMap holds, and names on them
// are refused (X: gives condition 68 below).
DriveMap drives(std::initializer_list<std::pair<char, const char*>> roots) {
  DriveMap map;
  for (const auto& [letter, root] : roots) map.roots[static_cast<std::size_t>(letter - 'A')] = root;
  return map;
}

// A board at /srv/bbs/board on drive C, with neighbours to tell the drives apart.
struct Board {
  MemoryDisk disk{"/srv/bbs/board"};
  Board() {
    // These two belong together: NEWSFILES has nine letters and no dot, so its 8.3 form is
    // NEWSFILE.S. The contents "short" and "long" show which of the two an opening reached.
    disk.add_file("/srv/bbs/board/newsfile.s", "short\r\n");
    disk.add_file("/srv/bbs/board/newsfiles", "long\r\n");
    // Eight letters before the dot, which is what a longer name such as MSG123456.001 is cut to.
    disk.add_file("/srv/bbs/board/msg12345.001", "item\r\n");
    disk.add_file("/srv/bbs/board/FOO", "foo\r\n");
    disk.add_file("/srv/bbs/board/sub/x.txt", "x\r\n");
    disk.add_file("/srv/bbs/news/main.nws", "main\r\n");
    // The two root files differ only in content, so a name resolved on the wrong drive reads the
    // wrong text instead of passing unnoticed.
    disk.add_file("/srv/bbs/root.txt", "root1\r\n");
    disk.add_file("/srv/bbs2/root.txt", "root2\r\n");
    disk.add_file("/srv/bbs2/board/other.txt", "other\r\n");
    // A second path to the directory that C is mapped to, for a drive root whose text does not
    // match the working directory's path.
    disk.add_symlink("/srv/link", "/srv/bbs");
    disk.add_file("/home/sysop/boardnews/long.txt", "long dir\r\n");
  }
};

// What opening a name gives: the lines read, or the condition.
std::string outcome(Files& files, std::string_view name) {
  std::string lines;
  // The lines are assigned only when the whole read succeeds, so a condition part of the way
  // through is reported as the condition and never as a shortened text.
  const int c = condition_of([&] { lines = read_all(files, name); });
  return c ? "condition " + std::to_string(c) : lines;
}

// All the names go through one Files object, so a refused name must leave it fit for the names
// after it, and a file read once must have been released before the next case opens it again.
TEST(FileNames, OpeningResolvesDrivesCaseAndEightThreeForms) {
  Board board;
  Files files(board.disk, drives({{'C', "/srv/bbs"},
                                  {'D', "/srv/bbs2"},
                                  {'E', "/srv/link"},
                                  {'F', "/home/sysop"},
                                  {'G', "/srv/missing"}}));
  // The name is a std::string so that a case can build one of 130 letters in place.
  struct Case {
    std::string name;
    const char* result;
  };
  // Overlong parts are cut in two ways. Without a dot the ninth letter starts the extension
  // (NEWSFILES becomes NEWSFILE.S); with a dot the base is cut to eight (MSG123456.001 becomes
  // MSG12345.001). A second dot is an error, not a cut. For "..", the working directory is one
  // level below C's root, so one step up still resolves and two do not.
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
  for (const Case& c : cases) EXPECT_EQ(outcome(files, c.name), c.result) << c.name;
}

TEST(FileNames, TheCurrentDriveIsTheInnermostRootHoldingTheWorkingDirectory) {
  struct Case {
    const char* cwd;
    DriveMap map;
    const char* name;
    const char* result;
  };
  // "/srv/bbs2/board" begins with the text "/srv/bbs" without lying inside it, so C:ROOT.TXT must
  // start at C's root and give root1; a plain prefix comparison would start it in the working
  // directory. With B on /srv and C on /srv/bbs, both hold /srv/bbs/board and the deeper root
  // wins, with or without a trailing slash. B still counts as holding it, so B:..\ROOT.TXT starts
  // from the working directory.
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
    // A new disk for each case, with its working directory set before Files is made, so the result
    // cannot depend on when Files looks at that directory.
    Board board;
    board.disk.set_working_directory(c.cwd);
    Files files(board.disk, c.map);
    EXPECT_EQ(outcome(files, c.name), c.result) << c.cwd << " " << c.name;
  }
}

// The host file spelled exactly as asked must not serve as a fallback: the name stands for
// NEWSFILE.S, and only that form is looked for.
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
    // This object ends with the block, because it keeps the listing it has read; the twin added
    // afterwards is seen by the new object below.
    Files files(disk, {});
    EXPECT_EQ(outcome(files, "main.nws"), "mixed|");         // "Main.nws" is the smallest spelling
    EXPECT_EQ(outcome(files, "news\\a.txt"), "lower dir|");  // directories: as written
    // NEWS matches neither directory as written, so the smallest spelling, News, is taken.
    EXPECT_EQ(outcome(files, "NEWS\\a.txt"), "mixed dir|");
  }
  disk.add_file("/board/MAIN.NWS", "upper\r\n");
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
  // The extension is cut to three letters, so the file is created as NEWFILE.TXT.
  write("newfile.txtx");
  write("c:\\news\\new.nws");
  write("foo");
  write("MSG123456.001");
  // Four writes leave four entries: the log tells a creation from a replacement and does not list
  // the bytes written. The last two keep the spelling found on the disk.
  EXPECT_EQ(disk.changes(),
            (Names{"create /srv/bbs/board/NEWFILE.TXT", "create /srv/bbs/news/NEW.NWS",
                   "truncate /srv/bbs/board/FOO", "truncate /srv/bbs/board/msg12345.001"}));
  EXPECT_EQ(disk.contents("/srv/bbs/board/msg12345.001"), "new\r\n");
  // The listing knows the new file: writing it again replaces it, under the same name.
  write("NEWFILE.TXT");
  EXPECT_EQ(disk.changes().back(), "truncate /srv/bbs/board/NEWFILE.TXT");
}

// Reading may rely on the kept listing, but creating may not: without a second look at the
// directory, open_write would create LATE.TXT beside late.txt and leave two files that differ only
// in case.
TEST(FileNames, AMissJustBeforeACreationReadsTheDirectoryAgain) {
  MemoryDisk disk("/board");
  disk.add_file("/board/a.txt", "");
  Files files(disk, {});
  EXPECT_EQ(search(files, "*.*"), (Names{"A.TXT"}));  // the listing is read now
  // Goes straight to the disk, behind the back of the Files object, as another program's file
  // would.
  disk.add_file("/board/late.txt", "someone else's\r\n");
  EXPECT_EQ(outcome(files, "LATE.TXT"), "condition 53");  // kept for the run
  TextFile f = files.open_write("LATE.TXT");
  files.close(f);
  // A truncation of the lower-case name, not a creation, shows that the second look found the
  // file.
  EXPECT_EQ(disk.changes(), (Names{"truncate /board/late.txt"}));
  EXPECT_EQ(disk.names("/board"), (Names{"a.txt", "late.txt"}));
}

// A name is reported only if opening it would reach that ordinary file. The entries below each
// break or bend one condition of that rule, and the expected list keeps the order in which they
// were added.
TEST(DirectorySearch, OrdinaryValidNamesOnceInDirectoryOrder) {
  MemoryDisk disk("/board");
  const std::string d = "/board/";
  disk.add_file(d + "MSG.001", "");
  disk.add_file(d + "MSG1.001", "");
  disk.add_file(d + "MSG12345.001", "");
  // Nine letters before the dot: a request for this name would be cut to MSG12345.001 and reach
  // the other file.
  disk.add_file(d + "MSG123456.001", "");  // not an 8.3 name
  disk.add_file(d + "MSG00001.01", "");
  disk.add_file(d + ".MSG0002.001", "");  // hidden, this platform's way
  disk.add_file(d + "MSG00003.001", "");
  // 0x22 is the archive bit 0x20 plus the hidden bit 0x02, and 0x24 below is 0x20 plus the system
  // bit 0x04. The hidden and system bits keep a file out of the search; the archive bit alone does
  // not.
  disk.set_dos_attributes(d + "MSG00003.001", "0x22");  // hidden
  disk.add_file(d + "MSG00013.001", "");
  disk.set_dos_attributes(d + "MSG00013.001", "0x24");  // system
  disk.add_file(d + "MSG00010.001", "");
  disk.set_dos_attributes(d + "MSG00010.001", "0x20");  // archive only
  disk.add_file(d + "MSG00014.001", "");
  // The length is passed because the text holds NULs, which would otherwise end it after "0x20".
  // The file must be listed just as with the plain "0x20".
  disk.set_dos_attributes(d + "MSG00014.001", std::string("0x20\0\0\4\0\4\0", 10));
  disk.add_dir(d + "MSG00004.001");
  disk.add_fifo(d + "MSG00005.001");
  disk.add_symlink(d + "MSG00006.001", "gone.txt");  // dangling
  disk.add_file("/items/real.txt", "");
  // The target is relative to the link's own directory, so it leads to /items/real.txt. The link
  // is reported under its own name, not the target's.
  disk.add_symlink(d + "MSG00007.001", "../items/real.txt");
  disk.add_file(d + "msg00008.001", "");
  disk.add_file(d + "MSG00008.001", "");  // the twin opening picks: reported here
  disk.add_file(d + "msg00009.001", "");
  disk.add_file(d + "Msg00009.001", "");  // the smallest spelling
  // The directory has the exact upper-case spelling, so an opening would choose it over
  // msg00012.001; reporting the name would promise a file that cannot be opened.
  disk.add_dir(d + "MSG00012.001");       // opening picks the directory: never reported
  disk.add_file(d + "msg00012.001", "");
  disk.add_file(d + "MSG00011.001", "");
  disk.set_owner_write(d + "MSG00011.001", false);  // read-only files are ordinary
  disk.add_file(d + "msg00015.002", "");

  Files files(disk, {});
  // A question mark may also match nothing at the end of the base, which is why MSG.001 and
  // MSG1.001 are found. MSG00009.001 comes back in upper case although neither of its twins is
  // spelled that way.
  EXPECT_EQ(search(files, "MSG?????.001"),
            (Names{"MSG.001", "MSG1.001", "MSG12345.001", "MSG00010.001", "MSG00014.001",
                   "MSG00007.001", "MSG00008.001", "MSG00009.001", "MSG00011.001"}))
      << disk.dump();
  EXPECT_EQ(search(files, "msg00015.*"), (Names{"MSG00015.002"}));
}

TEST(DirectorySearch, PatternsDirectoriesAndFailures) {
  Board board;
  Files files(board.disk, drives({{'C', "/srv/bbs"}, {'G', "/srv/missing"}}));
  // Has to come before any find_first: with no search begun, find_next is an error instead of the
  // empty text.
  EXPECT_EQ(condition_of([&] { files.find_next(); }), kIllegalFunctionCall);
  struct Case {
    const char* pattern;
    int condition;
    Names names;
  };
  // A search is milder than an opening: a missing directory, a file in a directory's place and a
  // drive without its root give no names, where opening gives conditions 76 and 71. An unknown
  // drive and a malformed name still raise. The first row leaves out "newsfiles", which is no 8.3
  // name, and the directory "sub".
  const Case cases[] = {
      // pattern           condition  names
      {"", 0, {"NEWSFILE.S", "MSG12345.001", "FOO"}},  // every name in the working directory
      {"*.*", 0, {"NEWSFILE.S", "MSG12345.001", "FOO"}},
      {"C:\\NEWS\\", 0, {"MAIN.NWS"}},
      {"..\\NEWS\\M*.*", 0, {"MAIN.NWS"}},
      {"\\NEWS", 0, {}},  // a directory is no match
      {"\\NEWS\\..", 0, {"ROOT.TXT"}},
      {"NOSUCH\\*.*", 0, {}},
      {"FOO\\*.*", 0, {}},
      {"G:*.*", 0, {}},  // a drive without its root: a failing search
      {"X:*.*", kDeviceUnavailable, {}},
      {"A.B.C", kBadFileName, {}},
      {"A<B", kBadFileName, {}},
      {"D*\\*.*", kBadFileName, {}},
      {"..\\..\\*.*", kBadFileName, {}},
  };
  for (const Case& c : cases) {
    // Declared afresh for each case, so a search that raises leaves it empty, as its row expects.
    Names names;
    EXPECT_EQ(condition_of([&] { names = search(files, c.pattern); }), c.condition) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  EXPECT_EQ(files.find_next(), "");  // after the last match it stays empty
}

TEST(DirectorySearch, ASnapshotUndisturbedByWritesAndKnownToTheNextSearch) {
  MemoryDisk disk("/board");
  disk.add_file("/board/A.TXT", "a\r\n");
  disk.add_file("/board/B.TXT", "b\r\n");
  Files files(disk, {});
  // Fixes the set of matches. What is created or removed from here on does not alter what
  // find_next returns.
  EXPECT_EQ(files.find_first("*.TXT"), "A.TXT");
  TextFile f = files.open_write("C.TXT");
  files.close(f);
  files.remove_file("B.TXT");
  // The file is already gone, so a caller that opens or removes the names it finds must be ready
  // for a missing file.
  EXPECT_EQ(files.find_next(), "B.TXT");
  EXPECT_EQ(files.find_next(), "");
  // A new search takes in both changes, since this object's own creations and removals are entered
  // in the listing it keeps.
  EXPECT_EQ(search(files, "*.TXT"), (Names{"A.TXT", "C.TXT"}));
}

TEST(TextFiles, WrittenLinesAndRawBytes) {
  MemoryDisk disk("/board");
  disk.add_file("/board/OUT.TXT", "old content\r\n");
  Files files(disk, {});
  TextFile f = files.open_write("OUT.TXT");
  files.write_line(f, "A");
  files.write_line(f, "");
  // The length 3 keeps the NUL inside the text. Writing filters nothing, although reading a line
  // would drop the NUL and stop at the Ctrl-Z.
  files.write_line(f, std::string("\xCD\0\x1A", 3));
  files.write_bytes(f, "raw");
  files.close(f);
  // 13 bytes: 3 for "A" with its line end, 2 for the empty line, 5 for the three raw bytes with
  // theirs, and 3 for "raw", which gets no line end.
  EXPECT_EQ(disk.contents("/board/OUT.TXT"), std::string("A\r\n\r\n\xCD\0\x1A\r\nraw", 13));
  files.close(f);  // closing a closed file does nothing

  TextFile empty = files.open_write("OUT.TXT");
  files.close(empty);
  EXPECT_EQ(disk.contents("/board/OUT.TXT"), "");  // cut even when nothing is written
}

// The lines come to 292,724 bytes, so at 1000 bytes a call no single write can carry them. The
// writer must go on from where a short write stopped; dropping or repeating the rest would show in
// the comparison.
TEST(TextFiles, LongOutputArrivesWholeThroughShortWrites) {
  MemoryDisk disk("/board");
  disk.limit_writes(1000);
  Files files(disk, {});
  std::string expected;
  TextFile f = files.open_write("BIG.TXT");
  for (int i = 0; i < 5000; ++i) {
    const std::string line =
        "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '*');
    files.write_line(f, line);
    expected += line + "\r\n";
  }
  files.close(f);
  EXPECT_EQ(disk.contents("/board/BIG.TXT"), expected);
}

TEST(TextFiles, ReadingFollowsTheLineRulesAcrossShortReads) {
  MemoryDisk disk("/board");
  // 14 bytes, three of them before the first line is complete. The CR that directly follows the
  // lone LF ends no line, so B, LF, CR and C come back as one line. Z lies behind the Ctrl-Z and
  // is never read.
  disk.add_file("/board/IN.TXT", std::string("A\r\nB\n\rC\r\n\0\032Z\r\n", 14));
  // One byte a read puts every CR and its LF into different reads, so the line rules have to carry
  // over from one refill to the next.
  disk.limit_reads(1);
  Files files(disk, {});
  EXPECT_EQ(read_all(files, "IN.TXT"), "A|B\n\rC|");
  TextFile f = files.open_read("IN.TXT", false);
  std::string block;
  std::string copied;
  while (files.read_block(f, block)) copied += block;
  // Blocks are raw: the line ends and the NUL are kept, and only the Ctrl-Z and what follows it
  // are cut off, leaving 10 of the 14 bytes.
  EXPECT_EQ(copied, std::string("A\r\nB\n\rC\r\n\0", 10));
  // Running out of lines does not close the file; the same call gives a different condition once
  // it has been closed.
  EXPECT_EQ(condition_of([&] { files.read_line(f); }), kInputPastEnd);
  files.close(f);
  EXPECT_EQ(condition_of([&] { files.read_line(f); }), kBadFileNameOrNumber);
  EXPECT_EQ(disk.open_handles(), 0);
}

TEST(TextFiles, TryOpenReadGivesNothingOnlyForAMissingFile) {
  Board board;
  Files files(board.disk, {});
  // Added before the first lookup, as a listing already read would not show it. A link without a
  // target counts as a missing file.
  board.disk.add_symlink("/srv/bbs/board/DANGLING.TXT", "nowhere");
  EXPECT_FALSE(files.try_open_read("NOSUCH.TXT"));
  EXPECT_FALSE(files.try_open_read("DANGLING.TXT"));
  // Only the file itself may be absent; a missing directory on the way is still a condition.
  EXPECT_EQ(condition_of([&] { files.try_open_read("NOSUCH\\X.TXT"); }), kPathNotFound);
  std::optional<TextFile> f = files.try_open_read("foo");
  ASSERT_TRUE(f);
  EXPECT_EQ(files.read_line(*f), "foo");
}

// A fault injected into one host call, and what the services make of it.
TEST(HostErrors, BecomeConditions) {
  enum Action { kRead, kWrite, kStage, kRemove };
  struct Case {
    Op op;
    int err;
    Action action;
    int condition;
    // Part of a path is enough to select the calls. Staged rows that fail before the rename give
    // the directory instead, because those calls work on a temporary beside ITEM.TXT and not on
    // ITEM.TXT itself.
    const char* path = "ITEM";  // the paths the fault is for
  };
  // The kind of refusal matters: a read-only file system (EROFS) becomes kPermissionDenied, while
  // EACCES and EPERM become kPathFileAccessError. ENOSPC, EDQUOT and EFBIG all count as a full
  // disk.
  const Case cases[] = {
      // op            errno         action   condition              path
      {Op::list, ENOTDIR, kRead, kPathNotFound, "/board"},
      {Op::stat, ENOTDIR, kRead, kPathNotFound},
      {Op::open, ELOOP, kRead, kPathNotFound},
      {Op::open, ENOENT, kRead, kFileNotFound},  // vanished after the listing was read
      {Op::open, EACCES, kRead, kPathFileAccessError},
      {Op::open, EPERM, kWrite, kPathFileAccessError},
      {Op::open, ETXTBSY, kWrite, kPathFileAccessError},
      {Op::open, EBUSY, kWrite, kPathFileAccessError},
      {Op::open, EROFS, kWrite, kPermissionDenied},
      {Op::open, EAGAIN, kRead, kPermissionDenied},
      {Op::open, EMFILE, kRead, kTooManyFiles},
      {Op::open, ENFILE, kStage, kTooManyFiles, "/board"},
      {Op::open, EIO, kRead, kDeviceIoError},
      {Op::open, ENAMETOOLONG, kWrite, kBadFileName},
      {Op::open, EXDEV, kWrite, kPathFileAccessError},  // anything else
      {Op::open, ENOSPC, kWrite, kDiskFull},
      {Op::read, EIO, kRead, kDeviceIoError},
      {Op::read, EISDIR, kRead, kPathFileAccessError},
      {Op::write, EFBIG, kWrite, kDiskFull},
      {Op::write, EDQUOT, kWrite, kDiskFull},
      {Op::write, ENOSPC, kStage, kDiskFull, "/board"},
      {Op::write, EIO, kWrite, kDeviceIoError},
      {Op::close, ENOSPC, kWrite, kDiskFull},
      {Op::close, EIO, kRead, kDeviceIoError},
      {Op::sync, ENOSPC, kStage, kDiskFull, "/board"},
      {Op::sync, EIO, kStage, kDeviceIoError, "/board"},
      {Op::rename, EACCES, kStage, kPathFileAccessError},
      {Op::rename, EROFS, kStage, kPermissionDenied},
      {Op::unlink, EPERM, kRemove, kPathFileAccessError},
      {Op::unlink, EROFS, kRemove, kPermissionDenied},
      // EINTR is retried, wherever it comes from
      {Op::stat, EINTR, kRead, 0},
      {Op::list, EINTR, kRead, 0, "/board"},
      {Op::open, EINTR, kRead, 0},
      {Op::read, EINTR, kRead, 0},
      {Op::open, EINTR, kWrite, 0},
      {Op::write, EINTR, kWrite, 0},
      {Op::close, EINTR, kWrite, 0},
      {Op::sync, EINTR, kStage, 0, "/board"},
      {Op::rename, EINTR, kStage, 0},
      {Op::unlink, EINTR, kRemove, 0},
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.add_file("/board/ITEM.TXT", "item\r\n");
    Files files(disk, {});
    // Set after Files is made, so its construction cannot use up the fault. EINTR comes three
    // times in a row, so a single retry would not pass; other errors come once.
    disk.fail_next(c.op, c.path, c.err, c.err == EINTR ? 3 : 1);
    const int condition = condition_of([&] {
      switch (c.action) {
        case kRead:
          EXPECT_EQ(read_all(files, "ITEM.TXT"), "item|");
          break;
        case kWrite:
        case kStage: {
          TextFile f =
              c.action == kWrite ? files.open_write("ITEM.TXT") : files.open_staged("ITEM.TXT");
          files.write_line(f, "new");
          files.close(f);
          // Serves both kinds of writing: a closed staged file is put in place, and a closed
          // ordinary one has nothing left to publish.
          files.publish(f);
          EXPECT_EQ(disk.contents("/board/ITEM.TXT"), "new\r\n");
          break;
        }
        case kRemove:
          files.remove_file("ITEM.TXT");
          EXPECT_FALSE(disk.exists("/board/ITEM.TXT"));
          break;
      }
    });
    EXPECT_EQ(condition, c.condition) << "errno " << c.err << " action " << c.action;
    // A failed write or close leaves no handle behind (close_all would find nothing to do).
    if (c.op == Op::write || c.op == Op::close) {
      EXPECT_EQ(disk.open_handles(), 0) << c.err;
    }
  }
}

TEST(HostErrors, AShortWriteThenAFullDiskClosesTheFile) {
  MemoryDisk disk("/board");
  disk.set_space(10);
  Files files(disk, {});
  TextFile f = files.open_write("OUT.TXT");
  // 18 bytes with the line end, held in the buffer, so no error shows yet. The close writes them
  // out: 10 fit, the next write fails, and the bytes already written stay in the file.
  files.write_line(f, "0123456789ABCDEF");
  EXPECT_EQ(condition_of([&] { files.close(f); }), kDiskFull);
  EXPECT_EQ(disk.contents("/board/OUT.TXT"), "0123456789");
  EXPECT_EQ(disk.open_handles(), 0);

  // Full while the buffer is written out mid-way: the file is closed at once.
  disk.set_space(1000);
  TextFile g = files.open_write("BIG.TXT");
  const int condition = condition_of([&] {
    // At 23 bytes a line this is 230,000 bytes for a space of 1000, so the buffer fills and the
    // failure comes out of write_line, before any close.
    for (int i = 0; i < 10000; ++i) files.write_line(g, "a line of some length");
  });
  EXPECT_EQ(condition, kDiskFull);
  EXPECT_EQ(disk.open_handles(), 0);
  EXPECT_EQ(condition_of([&] { files.close(g); }), 0);
  EXPECT_EQ(disk.contents("/board/BIG.TXT").size(), 1000u);
}

TEST(HostErrors, NonRegularFilesAreNeverOpenedAsFiles) {
  MemoryDisk disk("/board");
  disk.add_fifo("/board/PIPE");
  disk.add_dir("/board/DIR");
  disk.add_symlink("/board/GONE.TXT", "nowhere.txt");
  Files files(disk, {});
  struct Case {
    const char* name;
    int read;
    int write;
    int remove;
  };
  const Case cases[] = {
      // name        read  write  remove
      {"PIPE", kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
      {"DIR", kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
      {"GONE.TXT", kFileNotFound, kPathFileAccessError, kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(condition_of([&] { files.open_read(c.name, true); }), c.read) << c.name;
    EXPECT_EQ(condition_of([&] { files.open_write(c.name); }), c.write) << c.name;
    EXPECT_EQ(condition_of([&] { files.open_staged(c.name); }), c.write) << c.name;
    EXPECT_EQ(condition_of([&] { files.remove_file(c.name); }), c.remove) << c.name;
  }
  EXPECT_EQ(disk.changes(), Names{});
  EXPECT_EQ(disk.open_handles(), 0);
}

// The handles returned are dropped at once, yet the next opening still conflicts: an opening lasts
// until close, not until its TextFile goes out of scope.
TEST(OpenFiles, AFileOpenInAConflictingWayIsConditionFiftyFive) {
  struct Case {
    const char* what;
    std::function<void(Files&)> steps;
    int condition;
  };
  const Case cases[] = {
      {"read, write",
       [](Files& f) {
         f.open_read("ITEM.TXT", true);
         f.open_write("ITEM.TXT");
       },
       kFileAlreadyOpen},
      {"write, read",
       [](Files& f) {
         f.open_write("ITEM.TXT");
         f.open_read("item.txt", false);
       },
       kFileAlreadyOpen},
      {"read, read",
       [](Files& f) {
         f.open_read("ITEM.TXT", true);
         f.open_read("ITEM.TXT", true);
       },
       0},
      {"read, delete",
       [](Files& f) {
         f.open_read("ITEM.TXT", true);
         f.remove_file("ITEM.TXT");
       },
       kFileAlreadyOpen},
      {"new file written twice",
       [](Files& f) {
         f.open_write("NEW.TXT");
         f.open_write("new.txt");
       },
       kFileAlreadyOpen},
      {"write, read through a link",
       [](Files& f) {
         // The link has another name but leads to the same file, so the conflict has to be found
         // by the file and not by its spelling.
         f.open_write("ITEM.TXT");
         f.open_read("LINK.TXT", true);
       },
       kFileAlreadyOpen},
      {"staged, read",
       [](Files& f) {
         f.open_staged("ITEM.TXT");
         f.open_read("ITEM.TXT", true);
       },
       kFileAlreadyOpen},
      {"new page staged twice",
       [](Files& f) {
         // No file has this name yet, so there is no existing file to compare; the claim on the
         // target itself must be remembered.
         f.open_staged("NEW.NWS");
         f.open_staged("NEW.NWS");
       },
       kFileAlreadyOpen},
      {"staged and closed, not yet published, written",
       [](Files& f) {
         // Closing a staged file does not free its target. A writer let in now would have its work
         // replaced when the page is published.
         TextFile t = f.open_staged("ITEM.TXT");
         f.close(t);
         f.open_write("LINK.TXT");
       },
       kFileAlreadyOpen},
      {"read and closed, written",
       [](Files& f) {
         TextFile t = f.open_read("ITEM.TXT", true);
         f.close(t);
         f.open_write("ITEM.TXT");
       },
       0},
      {"published, read",
       [](Files& f) {
         TextFile t = f.open_staged("ITEM.TXT");
         f.publish(t);
         f.open_read("ITEM.TXT", true);
       },
       0},
  };
  for (const Case& c : cases) {
    // A new disk and Files for each case, since the files left open here would conflict with the
    // next one.
    MemoryDisk disk("/board");
    disk.add_file("/board/ITEM.TXT", "item\r\n");
    disk.add_symlink("/board/LINK.TXT", "ITEM.TXT");
    Files files(disk, {});
    EXPECT_EQ(condition_of([&] { c.steps(files); }), c.condition) << c.what;
    files.discard_staged();
  }
}

TEST(OpenFiles, ReadOnlyIsRefusedBeforeAnythingIsTouched) {
  MemoryDisk disk("/board");
  disk.add_file("/board/ITEM.TXT", "item\r\n");
  disk.add_symlink("/board/LINK.TXT", "ITEM.TXT");
  disk.set_owner_write("/board/ITEM.TXT", false);
  Files files(disk, {});
  for (const char* name : {"ITEM.TXT", "LINK.TXT"}) {
    EXPECT_EQ(condition_of([&] { files.open_write(name); }), kPathFileAccessError) << name;
    EXPECT_EQ(condition_of([&] { files.open_staged(name); }), kPathFileAccessError) << name;
  }
  // POSIX allows a read-only file to be deleted when its directory is writable, so this refusal
  // has to come from Files itself.
  EXPECT_EQ(condition_of([&] { files.remove_file("ITEM.TXT"); }), kPathFileAccessError);
  // Also proves that open_staged made no temporary before it refused.
  EXPECT_EQ(disk.changes(), Names{});
  EXPECT_EQ(read_all(files, "ITEM.TXT"), "item|");
  EXPECT_EQ(search(files, "*.TXT"), (Names{"ITEM.TXT", "LINK.TXT"}));
}

TEST(OpenFiles, RemovingAFile) {
  MemoryDisk disk("/board");
  disk.add_file("/board/match.$$$", "");
  Files files(disk, {});
  files.remove_file("MATCH.$$$");
  EXPECT_EQ(disk.removed(), (Names{"/board/match.$$$"}));
  EXPECT_EQ(condition_of([&] { files.remove_file("MATCH.$$$"); }), kFileNotFound);
  // Wildcards belong to the search alone; a removal takes one exact name and never a pattern.
  EXPECT_EQ(condition_of([&] { files.remove_file("MATCH.*"); }), kBadFileName);
}

TEST(StagedFiles, TheEarlierFileIsUntouchedUntilPublished) {
  MemoryDisk disk("/board");
  disk.add_file("/board/news/main.nws", "old\r\n");
  Files files(disk, {});
  TextFile page = files.open_staged("NEWS\\MAIN.NWS");
  TextFile fresh = files.open_staged("NEWS\\MAING.NWS");
  files.write_line(page, "new");
  files.write_line(fresh, "fresh");
  files.close(page);
  files.close(fresh);
  EXPECT_EQ(disk.contents("/board/news/main.nws"), "old\r\n");
  EXPECT_EQ(search(files, "NEWS\\*.*"), (Names{"MAIN.NWS"}));  // temporaries are hidden
  // The old page and two temporaries; MAING.NWS itself does not exist before it is published.
  EXPECT_EQ(disk.names("/board/news").size(), 3u) << disk.dump();
  files.publish(page);
  files.publish(fresh);
  files.publish(fresh);  // once is enough
  EXPECT_EQ(disk.names("/board/news"), (Names{"main.nws", "MAING.NWS"})) << disk.dump();
  EXPECT_EQ(disk.contents("/board/news/main.nws"), "new\r\n");
  EXPECT_EQ(disk.contents("/board/news/MAING.NWS"), "fresh\r\n");
  EXPECT_EQ(search(files, "NEWS\\*.*"), (Names{"MAIN.NWS", "MAING.NWS"}));
}

TEST(StagedFiles, DiscardLeavesNothingAndCloseAllPublishesNothing) {
  MemoryDisk disk("/board");
  disk.add_file("/board/MAIN.NWS", "old\r\n");
  Files files(disk, {});
  // One page is left open and the other closed, since close_all must discard both: being closed
  // does not make a page published.
  TextFile open_one = files.open_staged("MAIN.NWS");
  TextFile closed_one = files.open_staged("MAINC.NWS");
  files.write_line(open_one, "new");
  files.write_line(closed_one, "new");
  files.close(closed_one);
  files.close_all();
  EXPECT_EQ(disk.open_handles(), 0);
  EXPECT_EQ(disk.contents("/board/MAIN.NWS"), "old\r\n");
  files.discard_staged();
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"})) << disk.dump();
  EXPECT_EQ(disk.contents("/board/MAIN.NWS"), "old\r\n");
  files.publish(open_one);  // nothing left to publish
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
}

TEST(StagedFiles, APageBehindALinkReplacesTheLinkedFile) {
  MemoryDisk disk("/board");
  disk.add_file("/pub/main.nws", "old\r\n");
  disk.add_symlink("/board/MAIN.NWS", "/pub/main.nws");
  Files files(disk, {});
  TextFile page = files.open_staged("MAIN.NWS");
  EXPECT_EQ(disk.names("/pub").size(), 2u);  // the temporary sits beside the linked file
  // The temporary was created after main.nws, so it is the second name in the directory.
  const std::string page_temp = "/pub/" + disk.names("/pub")[1];
  files.write_line(page, "new");
  files.publish(page);
  EXPECT_EQ(disk.contents("/pub/main.nws"), "new\r\n");
  EXPECT_EQ(disk.names("/pub"), (Names{"main.nws"}));
  // Swapped with the linked file (then the old one removed), never with the link itself.
  const std::vector<std::string>& changes = disk.changes();
  ASSERT_GE(changes.size(), 2u);
  // Counted from the end: the last change removes the old contents, which the exchange left under
  // the temporary's name.
  EXPECT_EQ(changes[changes.size() - 2], "exchange " + page_temp + " /pub/main.nws");
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
  bool link = false;
  // A rename onto the link's own path would have put an ordinary file in its place.
  EXPECT_EQ(disk.is_symlink("/board/MAIN.NWS", link), 0);
  EXPECT_TRUE(link);
}

TEST(DirectoryLock, HeldOnceAndWaitedForWithTheBreakInView) {
  MemoryDisk disk("/board");
  Files first(disk, {});
  EXPECT_TRUE(first.lock_working_directory(false));
  EXPECT_TRUE(first.lock_working_directory(false));  // already held
  {
    // A second Files object on the same disk stands for another run; being refused must not
    // disturb the first one's lock.
    Files second(disk, {});
    EXPECT_FALSE(second.lock_working_directory(false));
  }

  MemoryDisk other("/board");
  other.hold_lock_elsewhere("/board");
  Files waiting(other, {});
  EXPECT_FALSE(waiting.lock_working_directory(false));
  other.fail_next(Op::lock, "/board", EINTR, 3);  // signals while it waits
  // An interrupted wait is taken up again as long as no break is requested, so three signals do
  // not make it give up.
  EXPECT_TRUE(waiting.lock_working_directory(true));

  MemoryDisk third("/board");
  third.hold_lock_elsewhere("/board");
  // One signal is enough here: it wakes the wait, and the break request then ends it with
  // BreakRequest instead of another try.
  third.fail_next(Op::lock, "/board", EINTR, 1);
  Files broken(third, {});
  set_break_requested(true);
  bool took_break = false;
  try {
    broken.lock_working_directory(true);
  } catch (const BreakRequest&) {
    took_break = true;
  }
  // The flag belongs to no object, so it must be cleared again or later waits in the same process
  // would break off too.
  set_break_requested(false);
  EXPECT_TRUE(took_break);
}

}  // namespace
}  // namespace bultex
