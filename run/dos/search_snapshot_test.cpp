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

// Alike where the listing says what each entry is and where it says nothing (a look at each).
TEST(DirectorySearch, OrdinaryValidNamesOnceInDirectoryOrder) {
  for (const bool kinds_listed : {true, false}) {
    MemoryDisk disk("/board");
    if (!kinds_listed) disk.list_without_kinds();
    const std::string d = "/board/";
    disk.add_file(d + "MSG.001", "");
    disk.add_file(d + "MSG1.001", "");
    disk.add_file(d + "MSG12345.001", "");
    disk.add_file(d + "MSG123456.001", "");  // not an 8.3 name
    disk.add_file(d + "MSG00001.01", "");
    disk.add_file(d + ".MSG0002.001", "");  // hidden, this platform's way
    disk.add_file(d + "MSG00003.001", "");
    disk.set_dos_attributes(d + "MSG00003.001", "0x22");  // hidden
    disk.add_file(d + "MSG00013.001", "");
    disk.set_dos_attributes(d + "MSG00013.001", "0x24");  // system
    disk.add_file(d + "MSG00010.001", "");
    disk.set_dos_attributes(d + "MSG00010.001", "0x20");  // archive only
    disk.add_file(d + "MSG00014.001", "");
    disk.set_dos_attributes(d + "MSG00014.001", std::string("0x20\0\0\4\0\4\0", 10));
    disk.add_dir(d + "MSG00004.001");
    disk.add_fifo(d + "MSG00005.001");
    disk.add_symlink(d + "MSG00006.001", "gone.txt");  // dangling
    disk.add_file("/items/real.txt", "");
    disk.add_symlink(d + "MSG00007.001", "../items/real.txt");
    disk.add_file("/items/hidden.txt", "");
    disk.set_dos_attributes("/items/hidden.txt", "0x22");
    disk.add_symlink(d + "MSG00016.001", "../items/hidden.txt");  // the target's attributes count
    disk.add_file(d + "msg00008.001", "");
    disk.add_file(d + "MSG00008.001", "");  // the twin opening picks: reported here
    disk.add_file(d + "msg00009.001", "");
    disk.add_file(d + "Msg00009.001", "");  // the smallest spelling
    disk.add_dir(d + "MSG00012.001");       // opening picks the directory: never reported
    disk.add_file(d + "msg00012.001", "");
    disk.add_file(d + "MSG00011.001", "");
    disk.set_owner_write(d + "MSG00011.001", false);  // read-only files are ordinary
    disk.add_file(d + "msg00015.002", "");

    Files files(disk, {});
    EXPECT_EQ(search(files, "MSG?????.001"),
              (Names{"MSG.001", "MSG1.001", "MSG12345.001", "MSG00010.001", "MSG00014.001",
                     "MSG00007.001", "MSG00008.001", "MSG00009.001", "MSG00011.001"}))
        << disk.dump() << kinds_listed;
    EXPECT_EQ(search(files, "msg00015.*"), (Names{"MSG00015.002"}));
    // A name without wildcards finds what the pattern found of it, in any case, and no more.
    const std::pair<const char*, Names> exact[] = {
        {"MSG00008.001", {"MSG00008.001"}},
        {"msg00009.001", {"MSG00009.001"}},
        {"Msg00007.001", {"MSG00007.001"}},
        {"MSG00003.001", {}},  // hidden
        {"MSG00012.001", {}},  // opening picks the directory
        {"MSG00006.001", {}},  // dangling
        {"MSG00016.001", {}},  // the target is hidden
        {"MSG00002.001", {}},  // no such name
    };
    for (const auto& [name, names] : exact) EXPECT_EQ(search(files, name), names) << name;
  }
}

TEST(DirectorySearch, PatternsDirectoriesAndFailures) {
  Board board;
  Files files(board.disk, drives({{'C', "/srv/bbs"}, {'G', "/srv/missing"}}));
  EXPECT_EQ(condition_of([&] { files.find_next(); }), kIllegalFunctionCall);
  struct Case {
    const char* pattern;
    int condition;
    Names names;
  };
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
  EXPECT_EQ(files.find_first("*.TXT"), "A.TXT");
  TextFile f = files.open_write("C.TXT");
  files.close(f);
  files.remove_file("B.TXT");
  EXPECT_EQ(files.find_next(), "B.TXT");
  EXPECT_EQ(files.find_next(), "");
  EXPECT_EQ(search(files, "*.TXT"), (Names{"A.TXT", "C.TXT"}));
}

// The listing is the one taken when the directory was first read; an item another program
// removes after that is not reported (opening it would only fail), in either kind of listing.
TEST(DirectorySearch, AnEntryGoneSinceTheListingIsNoMatch) {
  for (const bool kinds_listed : {true, false}) {
    MemoryDisk disk("/board");
    if (!kinds_listed) disk.list_without_kinds();
    for (const char* name : {"MSG00001.001", "MSG00002.001", "MSG00003.001"}) {
      disk.add_file(std::string("/board/") + name, "");
    }
    Files files(disk, {});
    EXPECT_EQ(search(files, "MSG?????.001").size(), 3u);
    ASSERT_EQ(disk.unlink("/board/MSG00002.001"), 0);  // behind the listing's back
    EXPECT_EQ(search(files, "MSG?????.001"), (Names{"MSG00001.001", "MSG00003.001"}))
        << kinds_listed;
    EXPECT_EQ(search(files, "MSG00002.001"), Names{}) << kinds_listed;
  }
}

// A search the system could not carry out for lack of handles or memory is that condition,
// wherever it fails: the listing of the directory or of one on the way, or the look at an entry;
// a missing or unlistable directory stays an empty search.
TEST(DirectorySearch, LackOfHandlesOrMemoryIsAFailureNotAnEmptySearch) {
  struct Case {
    Op op;
    const char* path;
    int err;
    bool kinds_listed;
    int condition;
  };
  const Case cases[] = {
      // op               path                    errno   kinds  condition
      {Op::list, "/board", EMFILE, true, kTooManyFiles},
      {Op::list, "/board", ENFILE, true, kTooManyFiles},
      {Op::list, "/board", ENOMEM, true, kOutOfStringSpace},
      {Op::list, "/board/SUB", EMFILE, true, kTooManyFiles},  // a directory on the way
      {Op::dos_attributes, "BULTEX", EMFILE, true, kTooManyFiles},
      {Op::stat, "BULTEX", ENFILE, false, kTooManyFiles},
      {Op::dos_attributes, "BULTEX", ENOMEM, false, kOutOfStringSpace},
      {Op::list, "/board", EACCES, true, 0},  // unlistable: nothing found
      {Op::list, "/board", ENOENT, true, 0},
      {Op::dos_attributes, "BULTEX", EIO, true, 0},  // no attributes: an ordinary file
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    if (!c.kinds_listed) disk.list_without_kinds();
    disk.add_file("/board/BULTEX.CFG", "001,MAIN\r\n");
    disk.add_file("/board/SUB/BULTEX.CFG", "");
    Files files(disk, {});
    disk.fail_next(c.op, c.path, c.err);
    const char* pattern = std::string(c.path) == "/board/SUB" ? "SUB\\BULTEX.CFG" : "BULTEX.CFG";
    Names names;
    EXPECT_EQ(condition_of([&] { names = search(files, pattern); }), c.condition)
        << c.path << " " << c.err;
    if (c.condition == 0 && c.err != EIO) {
      EXPECT_EQ(names, Names{}) << c.path << " " << c.err;
    }
  }
}

}  // namespace
}  // namespace bultex
