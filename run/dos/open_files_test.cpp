/*
 * Runs text files end to end through Files, on an in-memory disk whose reads and writes can be cut
 * short, whose space can run out and whose calls can be made to fail. The tests go from moving
 * lines and bytes, through host errors and the conditions they raise, to conflicting openings,
 * read-only files and removal. Each test has its own disk with its own Files on it, so no state
 * passes between them. condition_of turns a raised condition into a number, 0 where none was
 * raised, and the disk is then asked what really happened to contents, handles and calls.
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

TEST(TextFiles, WrittenLinesAndRawBytes) {
  MemoryDisk disk("/board");
  disk.add_file("/board/OUT.TXT", "old content\r\n");
  Files files(disk, {});
  TextFile f = files.open_write("OUT.TXT");
  files.write_line(f, "A");
  files.write_line(f, "");
  // The length is given because the bytes hold a NUL, at which a plain literal would end.
  files.write_line(f, std::string("\xCD\0\x1A", 3));
  files.write_bytes(f, "raw");
  files.close(f);
  // 13 bytes: 3 for A and its line end, 2 for the empty line, 5 for the three raw bytes and their
  // line end, 3 for raw, which gets no line end.
  EXPECT_EQ(disk.contents("/board/OUT.TXT"), std::string("A\r\n\r\n\xCD\0\x1A\r\nraw", 13));
  files.close(f);  // closing a closed file does nothing

  TextFile empty = files.open_write("OUT.TXT");
  files.close(empty);
  EXPECT_EQ(disk.contents("/board/OUT.TXT"), "");  // cut even when nothing is written
}

TEST(TextFiles, LongOutputArrivesWholeThroughShortWrites) {
  MemoryDisk disk("/board");
  // At 1000 bytes a call, one full 64 KiB buffer takes 66 writes, so drain has to go on from where
  // each short write stopped.
  disk.limit_writes(1000);
  Files files(disk, {});
  std::string expected;
  TextFile f = files.open_write("BIG.TXT");
  // The 5000 lines come to 292724 bytes: four full buffers are drained on the way, and the last
  // 30580 bytes reach the disk only at the close. The changing lengths let a buffer fill up in the
  // middle of a line, which append then splits.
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
  disk.add_file("/board/IN.TXT", std::string("A\r\nB\n\rC\r\n\0\032Z\r\n", 14));
  // One byte a read parts every CR from its LF, so the line rules must carry their state from one
  // fill to the next.
  disk.limit_reads(1);
  Files files(disk, {});
  // Only CR LF ends a line here: the LF CR between B and C stays in the text. Ctrl-Z ends the
  // file, and the lone NUL before it makes no line of its own.
  EXPECT_EQ(read_all(files, "IN.TXT"), "A|B\n\rC|");
  TextFile f = files.open_read("IN.TXT");
  std::string block;
  std::string copied;
  while (files.read_block(f, block)) copied += block;
  // Block reading stops at the Ctrl-Z too, but keeps the NUL before it: 10 of the 14 bytes.
  EXPECT_EQ(copied, std::string("A\r\nB\n\rC\r\n\0", 10));
  EXPECT_EQ(condition_of([&] { files.read_line(f); }), kInputPastEnd);
  files.close(f);
  // The close has emptied the slot and set f to -1, so the condition is now that of a bad file
  // number and no longer that of the end of input.
  EXPECT_EQ(condition_of([&] { files.read_line(f); }), kBadFileNameOrNumber);
  TextFile raw = files.open_read("IN.TXT");
  std::string all;
  for (std::string_view b = files.read_raw(raw); !b.empty(); b = files.read_raw(raw)) all += b;
  EXPECT_EQ(all, disk.contents("/board/IN.TXT"));  // every byte, past the Ctrl-Z too
  files.close(raw);
  EXPECT_EQ(disk.open_handles(), 0);
}

// Reading ends without the read that would only say so once a read came back short and the file
// has given all it held when it was opened. A file cut since is read to the empty read; one that
// grew is read as far as that short read reached.
TEST(TextFiles, ReadToTheEndWithoutTheEmptyRead) {
  struct Case {
    const char* what;
    std::size_t size;
    std::size_t read_limit;  // bytes per read call, 0 for no limit
    int changed_to;          // the file's size after it was opened, -1 unchanged
    std::size_t reads;
  };
  // fill sets read_all when a read is short and the size at opening, if not 0, has been reached.
  // With 100 bytes at 30 a read, the fourth read gives 10 and reaches 100, so no fifth is made.
  // Cut to 50, the file never reaches 100, and only a second, empty read ends it.
  const Case cases[] = {
      {"whole in one read", 100, 0, -1, 1},
      {"empty: the empty read", 0, 0, -1, 1},
      {"short reads on the way", 100, 30, -1, 4},
      {"exactly a block: the full read is not short", 65536, 0, -1, 2},
      {"grown since it was opened", 100, 0, 150, 1},
      {"cut since it was opened", 100, 0, 50, 2},
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.add_file("/board/IN.TXT", std::string(c.size, 'x'));
    disk.limit_reads(c.read_limit);
    Files files(disk, {});
    TextFile f = files.open_read("IN.TXT");
    std::string expected(c.size, 'x');
    if (c.changed_to >= 0) {
      // The new bytes are y instead of x, so old contents served from anywhere would show in the
      // comparison.
      expected.assign(static_cast<std::size_t>(c.changed_to), 'y');
      int h = -1;
      ASSERT_EQ(disk.open("/board/IN.TXT", HostOpen::write_truncate, h), 0);
      ASSERT_EQ(disk.write(h, expected.data(), expected.size()),
                static_cast<long>(expected.size()));
      ASSERT_EQ(disk.close(h), 0);
    }
    // Counted from here, after the opening and any change, so that only the reads of the loop
    // below are in the number.
    const std::size_t before = disk.read_calls();
    std::string all;
    std::string block;
    while (files.read_block(f, block)) all += block;
    EXPECT_EQ(all, expected) << c.what;
    EXPECT_EQ(disk.read_calls() - before, c.reads) << c.what;
    EXPECT_TRUE(files.at_end(f)) << c.what;
    // This must hold for the empty and the cut file as well, where read_all is never set: the end
    // once met has to be remembered without asking the disk again.
    EXPECT_EQ(disk.read_calls() - before, c.reads) << c.what << ": at the end, no more reads";
  }
}

TEST(TextFiles, TryOpenReadGivesNothingOnlyForAMissingFile) {
  Board board;
  Files files(board.disk, {});
  // A link whose target is missing counts as a missing file, while a missing directory, below,
  // still raises its condition.
  board.disk.add_symlink("/srv/bbs/board/DANGLING.TXT", "nowhere");
  EXPECT_FALSE(files.try_open_read("NOSUCH.TXT"));
  EXPECT_FALSE(files.try_open_read("DANGLING.TXT"));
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
    const char* path = "ITEM";  // the paths the fault is for
  };
  // The faults in opening, writing and syncing a staged page are set on the directory, since its
  // temporary has no name until publish gives it one. EAGAIN is a condition from an open only;
  // from a read, fill takes it as nothing yet and tries again.
  const Case cases[] = {
      // op            errno         action   condition              path
      {Op::list, ENOTDIR, kRead, kPathNotFound, "/board"},
      {Op::stat_handle, ENOTDIR, kRead, kPathNotFound},
      {Op::open, ELOOP, kRead, kPathNotFound},
      {Op::open, ENOENT, kRead, kFileNotFound},  // vanished after the listing was read
      {Op::open, EACCES, kRead, kPathFileAccessError},
      {Op::open, EPERM, kWrite, kPathFileAccessError},
      {Op::open, ETXTBSY, kWrite, kPathFileAccessError},
      {Op::open, EBUSY, kWrite, kPathFileAccessError},
      {Op::open, EROFS, kWrite, kPermissionDenied},
      {Op::open, EAGAIN, kRead, kPermissionDenied},
      {Op::open, EMFILE, kRead, kTooManyFiles},
      {Op::open_unnamed, ENFILE, kStage, kTooManyFiles, "/board"},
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
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.add_file("/board/ITEM.TXT", "item\r\n");
    Files files(disk, {});
    disk.fail_next(c.op, c.path, c.err);
    // No case expects 0, so a fault that is never met fails its case instead of passing unnoticed.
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
          // Matters to the staged cases whose fault is in the rename: a staged page is closed and
          // synced first, and takes its place only here.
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
      // close goes on after a failed drain: a plain file's handle is closed all the same, and a
      // page is released together with the handle it owns.
      EXPECT_EQ(disk.open_handles(), 0) << c.err;
    }
  }
}

TEST(HostErrors, AShortWriteThenAFullDiskClosesTheFile) {
  MemoryDisk disk("/board");
  disk.set_space(10);
  Files files(disk, {});
  TextFile f = files.open_write("OUT.TXT");
  // The 18 bytes only go into the buffer, so the full disk is not noticed before the close, where
  // drain gets 10 of them written and then fails.
  files.write_line(f, "0123456789ABCDEF");
  EXPECT_EQ(condition_of([&] { files.close(f); }), kDiskFull);
  EXPECT_EQ(disk.contents("/board/OUT.TXT"), "0123456789");
  EXPECT_EQ(disk.open_handles(), 0);

  // Full while the buffer is written out mid-way: the file is closed at once.
  disk.set_space(1000);
  TextFile g = files.open_write("BIG.TXT");
  const int condition = condition_of([&] {
    // A line is 23 bytes with its end, so the 64 KiB buffer fills during the 2850th, and the drain
    // inside append meets the full disk long before the loop is over.
    for (int i = 0; i < 10000; ++i) files.write_line(g, "a line of some length");
  });
  EXPECT_EQ(condition, kDiskFull);
  EXPECT_EQ(disk.open_handles(), 0);
  // append released the slot through a copy, so g still holds its old number. Slots are not
  // reused, so find gives nothing for it and close returns without a condition.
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
  // A dangling link is missing to a reader or a removal, but a writer is refused, so that its
  // target is not created through it.
  const Case cases[] = {
      // name        read  write  remove
      {"PIPE", kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
      {"DIR", kPathFileAccessError, kPathFileAccessError, kPathFileAccessError},
      {"GONE.TXT", kFileNotFound, kPathFileAccessError, kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(condition_of([&] { files.open_read(c.name); }), c.read) << c.name;
    EXPECT_EQ(condition_of([&] { files.open_write(c.name); }), c.write) << c.name;
    EXPECT_EQ(condition_of([&] { files.open_staged(c.name); }), c.write) << c.name;
    EXPECT_EQ(condition_of([&] { files.remove_file(c.name); }), c.remove) << c.name;
  }
  EXPECT_EQ(disk.change_lines(), Names{});
  EXPECT_EQ(disk.open_handles(), 0);
}

TEST(OpenFiles, AFileOpenInAConflictingWayIsConditionFiftyFive) {
  struct Case {
    const char* what;
    std::function<void(Files&)> steps;
    int condition;
  };
  const Case cases[] = {
      {"read, write",
       [](Files& f) {
         // The TextFile returned is dropped, but it has no destructor that closes: the file stays
         // open in its slot until close_all.
         f.open_read("ITEM.TXT");
         f.open_write("ITEM.TXT");
       },
       kFileAlreadyOpen},
      {"write, read",
       [](Files& f) {
         f.open_write("ITEM.TXT");
         f.open_read("item.txt");
       },
       kFileAlreadyOpen},
      {"read, read",
       [](Files& f) {
         f.open_read("ITEM.TXT");
         f.open_read("ITEM.TXT");
       },
       0},
      {"read, delete",
       [](Files& f) {
         f.open_read("ITEM.TXT");
         // A removal conflicts even with a reader, as a write does; conflicts lets two uses pass
         // only when both are reads.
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
         f.open_write("ITEM.TXT");
         // The names differ, so only the device and inode, which the link shares with its target,
         // can show the conflict.
         f.open_read("LINK.TXT");
       },
       kFileAlreadyOpen},
      {"staged, read",
       [](Files& f) {
         f.open_staged("ITEM.TXT");
         f.open_read("ITEM.TXT");
       },
       kFileAlreadyOpen},
      {"new page staged twice",
       [](Files& f) {
         f.open_staged("NEW.NWS");
         // The page does not exist yet and so has no device and inode to compare: the directory
         // listing and the upper-case name must catch this.
         f.open_staged("NEW.NWS");
       },
       kFileAlreadyOpen},
      {"staged and closed, not yet published, written",
       [](Files& f) {
         TextFile t = f.open_staged("ITEM.TXT");
         f.close(t);
         // A closed page keeps its slot, still as a written file, until it is published or
         // discarded, so it goes on refusing others.
         f.open_write("LINK.TXT");
       },
       kFileAlreadyOpen},
      {"read and closed, written",
       [](Files& f) {
         TextFile t = f.open_read("ITEM.TXT");
         f.close(t);
         f.open_write("ITEM.TXT");
       },
       0},
      {"published, read",
       [](Files& f) {
         TextFile t = f.open_staged("ITEM.TXT");
         f.close(t);
         f.publish(t);
         f.open_read("ITEM.TXT");
       },
       0},
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.add_file("/board/ITEM.TXT", "item\r\n");
    disk.add_symlink("/board/LINK.TXT", "ITEM.TXT");
    Files files(disk, {});
    EXPECT_EQ(condition_of([&] { c.steps(files); }), c.condition) << c.what;
    files.close_all();
  }
}

TEST(OpenFiles, ReadOnlyIsRefusedBeforeAnythingIsTouched) {
  MemoryDisk disk("/board");
  disk.add_file("/board/ITEM.TXT", "item\r\n");
  disk.add_symlink("/board/LINK.TXT", "ITEM.TXT");
  // The host would let a rename or an unlink go ahead, as these depend on the directory's
  // permissions and not the file's, so staging and removal need a check of their own.
  disk.set_owner_write("/board/ITEM.TXT", false);
  Files files(disk, {});
  for (const char* name : {"ITEM.TXT", "LINK.TXT"}) {
    EXPECT_EQ(condition_of([&] { files.open_write(name); }), kPathFileAccessError) << name;
    EXPECT_EQ(condition_of([&] { files.open_staged(name); }), kPathFileAccessError) << name;
  }
  EXPECT_EQ(condition_of([&] { files.remove_file("ITEM.TXT"); }), kPathFileAccessError);
  EXPECT_EQ(disk.change_lines(), Names{});
  EXPECT_EQ(read_all(files, "ITEM.TXT"), "item|");
  EXPECT_EQ(search(files, "*.TXT"), (Names{"ITEM.TXT", "LINK.TXT"}));
}

TEST(OpenFiles, RemovingAFile) {
  MemoryDisk disk("/board");
  disk.add_file("/board/match.$$$", "");
  Files files(disk, {});
  files.remove_file("MATCH.$$$");
  // The name removed is the one on the disk, in lower case, though the caller gave it in upper
  // case.
  EXPECT_EQ(disk.removed(), (Names{"/board/match.$$$"}));
  // The directory listing has to forget a removed name, or this would find it again.
  EXPECT_EQ(condition_of([&] { files.remove_file("MATCH.$$$"); }), kFileNotFound);
  EXPECT_EQ(condition_of([&] { files.remove_file("MATCH.*"); }), kBadFileName);
}

}  // namespace
}  // namespace bultex
