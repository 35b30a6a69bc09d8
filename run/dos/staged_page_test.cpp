#include "run/dos/staged_page.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "run/failure.h"
#include "run/files.h"
#include "testing/memory_disk.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

// The changes of one kind, in order: "exchange", "rename", "sync-dir", ...
Names changes_of(const MemoryDisk& disk, std::string_view kind) {
  Names out;
  for (const std::string& c : disk.changes()) {
    if (c.starts_with(kind)) out.push_back(c);
  }
  return out;
}

// A board with the three pages of an earlier run in /board/news.
struct EarlierPages {
  MemoryDisk disk{"/board"};
  EarlierPages() {
    for (const char* page : {"MAIN.NWS", "MAING.NWS", "MAINC.NWS"}) {
      disk.add_file(std::string("/board/news/") + page, std::string("old ") + page);
    }
  }
  // Stages, writes and closes the three pages; returns them for publication.
  std::array<TextFile, 3> stage(Files& files) {
    std::array<TextFile, 3> set;
    const char* names[] = {"NEWS\\MAIN.NWS", "NEWS\\MAING.NWS", "NEWS\\MAINC.NWS"};
    for (std::size_t i = 0; i < 3; ++i) {
      set[i] = files.open_staged(names[i]);
      files.write_line(set[i], "new");
      files.close(set[i]);
    }
    return set;
  }
  bool all_old() const {
    for (const char* page : {"MAIN.NWS", "MAING.NWS", "MAINC.NWS"}) {
      if (disk.contents(std::string("/board/news/") + page) != std::string("old ") + page) {
        return false;
      }
    }
    return disk.names("/board/news").size() == 3;
  }
};

TEST(StagedPages, TemporaryNames) {
  for (const char* name : {".bultex-1-0.tmp", ".bultex-123456-789.tmp"}) {
    EXPECT_TRUE(StagedPage::is_temporary_name(name)) << name;
  }
  for (const char* name : {".bultex--0.tmp", ".bultex-1-.tmp", ".bultex-1.tmp", ".bultex-a-0.tmp",
                           ".bultex-1-0.tmpx", "bultex-1-0.tmp", ".bultex-1-0-2.tmp"}) {
    EXPECT_FALSE(StagedPage::is_temporary_name(name)) << name;
  }
}

// Unnamed files where the file system has them, named hidden temporaries where not: either way
// the earlier page stays until publication and the search never shows a temporary.
TEST(StagedPages, TheEarlierFileIsUntouchedUntilPublished) {
  for (const bool unnamed : {true, false}) {
    MemoryDisk disk("/board");
    if (!unnamed) disk.refuse_unnamed();
    disk.add_file("/board/news/main.nws", "old\r\n");
    Files files(disk, {});
    TextFile page = files.open_staged("NEWS\\MAIN.NWS");
    TextFile fresh = files.open_staged("NEWS\\MAING.NWS");
    files.write_line(page, "new");
    files.write_line(fresh, "fresh");
    files.close(page);
    files.close(fresh);
    EXPECT_EQ(disk.contents("/board/news/main.nws"), "old\r\n");
    EXPECT_EQ(search(files, "NEWS\\*.*"), (Names{"MAIN.NWS"}));
    EXPECT_EQ(disk.names("/board/news").size(), unnamed ? 1u : 3u) << disk.dump();
    files.publish(page);
    files.publish(fresh);
    files.publish(fresh);  // once is enough
    EXPECT_EQ(disk.names("/board/news"), (Names{"main.nws", "MAING.NWS"})) << disk.dump();
    EXPECT_EQ(disk.contents("/board/news/main.nws"), "new\r\n");
    EXPECT_EQ(disk.contents("/board/news/MAING.NWS"), "fresh\r\n");
    EXPECT_EQ(search(files, "NEWS\\*.*"), (Names{"MAIN.NWS", "MAING.NWS"}));
    EXPECT_EQ(disk.open_handles(), 0);
  }
}

TEST(StagedPages, CloseAllDiscardsEveryUnpublishedPage) {
  for (const bool unnamed : {true, false}) {
    MemoryDisk disk("/board");
    if (!unnamed) disk.refuse_unnamed();
    disk.add_file("/board/MAIN.NWS", "old\r\n");
    Files files(disk, {});
    TextFile open_one = files.open_staged("MAIN.NWS");
    TextFile closed_one = files.open_staged("MAINC.NWS");
    files.write_line(open_one, "new");
    files.write_line(closed_one, "new");
    files.close(closed_one);
    files.close_all();
    EXPECT_EQ(disk.open_handles(), 0);
    EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"})) << disk.dump();
    EXPECT_EQ(disk.contents("/board/MAIN.NWS"), "old\r\n");
    files.publish(open_one);  // nothing left to publish
    EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
  }
}

TEST(StagedPages, APageBehindALinkReplacesTheLinkedFile) {
  MemoryDisk disk("/board");
  disk.add_file("/pub/main.nws", "old\r\n");
  disk.add_symlink("/board/MAIN.NWS", "/pub/main.nws");
  Files files(disk, {});
  TextFile page = files.open_staged("MAIN.NWS");
  files.write_line(page, "new");
  files.close(page);
  files.publish(page);
  EXPECT_EQ(disk.contents("/pub/main.nws"), "new\r\n");
  EXPECT_EQ(disk.names("/pub"), (Names{"main.nws"}));
  // Named beside the linked file, swapped with it (then the old one removed), never with the
  // link itself; the linked file's directory is synced.
  const Names links = changes_of(disk, "link ");
  ASSERT_EQ(links.size(), 1u) << disk.dump();
  const std::string temp = links[0].substr(5);
  EXPECT_TRUE(temp.starts_with("/pub/.bultex-")) << temp;
  EXPECT_EQ(changes_of(disk, "exchange "), (Names{"exchange " + temp + " /pub/main.nws"}));
  EXPECT_EQ(changes_of(disk, "sync-dir "), (Names{"sync-dir /pub"}));
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
  bool link = false;
  EXPECT_EQ(disk.is_symlink("/board/MAIN.NWS", link), 0);
  EXPECT_TRUE(link);
}

// The owner-write check is made again just before the set is put in place.
TEST(StagedPages, APageMadeReadOnlyDuringTheRunKeepsTheWholeSet) {
  EarlierPages board;
  Files files(board.disk, {});
  std::array<TextFile, 3> set = board.stage(files);
  board.disk.set_owner_write("/board/news/MAINC.NWS", false);
  EXPECT_EQ(condition_of([&] { files.publish(set); }), kPathFileAccessError);
  EXPECT_TRUE(board.all_old()) << board.disk.dump();
  EXPECT_EQ(changes_of(board.disk, "exchange "), Names{});
  files.close_all();
  EXPECT_EQ(board.disk.names("/board/news").size(), 3u) << board.disk.dump();
}

// The renames first, then the directory sync, once per directory.
TEST(StagedPages, TheDirectoryIsSyncedAfterThePagesAreInPlace) {
  EarlierPages board;
  Files files(board.disk, {});
  std::array<TextFile, 3> set = board.stage(files);
  files.publish(set);
  const Names& changes = board.disk.changes();
  const auto last_exchange = std::find_if(changes.rbegin(), changes.rend(),
                                          [](const auto& c) { return c.starts_with("exchange "); });
  ASSERT_NE(last_exchange, changes.rend());
  EXPECT_EQ(changes_of(board.disk, "sync-dir "), (Names{"sync-dir /board/news"}));
  const auto sync = std::find(changes.rbegin(), changes.rend(), "sync-dir /board/news");
  EXPECT_LT(sync, last_exchange) << "synced before the last page was in place";
}

TEST(StagedPages, ReplacedPagesKeepOwnerGroupModeAndAttributes) {
  MemoryDisk disk("/board");
  disk.add_file("/board/news/MAIN.NWS", "old");
  disk.set_owner("/board/news/MAIN.NWS", 1001, 2002);
  disk.set_mode("/board/news/MAIN.NWS", 06754);  // set-user-ID and set-group-ID never carry over
  disk.set_dos_attributes("/board/news/MAIN.NWS", "0x20");
  disk.add_file("/board/news/MAING.NWS", "old");
  disk.set_mode("/board/news/MAING.NWS", 0640);
  disk.set_new_file_permissions(0640);
  Files files(disk, {});
  std::array<TextFile, 3> set;
  const char* names[] = {"NEWS\\MAIN.NWS", "NEWS\\MAING.NWS", "NEWS\\MAINC.NWS"};
  for (std::size_t i = 0; i < 3; ++i) {
    set[i] = files.open_staged(names[i]);
    files.close(set[i]);
  }
  files.publish(set);
  HostStat main_st, g_st, c_st;
  ASSERT_EQ(disk.stat("/board/news/MAIN.NWS", main_st), 0);
  ASSERT_EQ(disk.stat("/board/news/MAING.NWS", g_st), 0);
  ASSERT_EQ(disk.stat("/board/news/MAINC.NWS", c_st), 0);
  EXPECT_EQ(main_st.owner, 1001u);
  EXPECT_EQ(main_st.group, 2002u);
  EXPECT_EQ(main_st.permissions, 0754u);
  std::string attributes;
  EXPECT_EQ(disk.dos_attributes("/board/news/MAIN.NWS", attributes), 0);
  EXPECT_EQ(attributes, "0x20");
  EXPECT_EQ(g_st.permissions, 0640u);
  EXPECT_EQ(c_st.permissions, 0640u);  // a new page: what a new file gets
}

// An ordinary user may not give a file away: the group is kept where it may be, and where it
// may not, the group gets no rights rather than another group's.
TEST(StagedPages, AGroupThatCannotBeKeptGetsNoRights) {
  MemoryDisk disk("/board");
  disk.add_file("/board/news/MAIN.NWS", "old");
  disk.set_owner("/board/news/MAIN.NWS", 1001, 2002);
  disk.set_mode("/board/news/MAIN.NWS", 0664);
  disk.fail_next(Op::set_owner, "", EPERM, 2);
  Files files(disk, {});
  TextFile page = files.open_staged("NEWS\\MAIN.NWS");
  files.close(page);
  files.publish(page);
  HostStat st;
  ASSERT_EQ(disk.stat("/board/news/MAIN.NWS", st), 0);
  EXPECT_NE(st.group, 2002u);
  EXPECT_EQ(st.permissions, 0604u);
}

TEST(StagedPages, TemporariesAreReadableByTheirOwnerOnlyUntilPlaced) {
  MemoryDisk disk("/board");
  disk.refuse_unnamed();
  disk.add_file("/board/news/MAIN.NWS", "old");
  disk.set_mode("/board/news/MAIN.NWS", 0644);
  Files files(disk, {});
  TextFile page = files.open_staged("NEWS\\MAIN.NWS");
  files.close(page);
  for (const std::string& name : disk.names("/board/news")) {
    if (!StagedPage::is_temporary_name(name)) continue;
    HostStat st;
    ASSERT_EQ(disk.stat("/board/news/" + name, st), 0);
    EXPECT_EQ(st.permissions, 0600u) << name;
  }
  files.publish(page);
  HostStat st;
  ASSERT_EQ(disk.stat("/board/news/MAIN.NWS", st), 0);
  EXPECT_EQ(st.permissions, 0644u);
}

// What an ended run left goes when a later run publishes there; a live run's stays.
TEST(StagedPages, LeftoversGoButALiveRunsTemporariesStay) {
  EarlierPages board;
  board.disk.add_file("/board/news/.bultex-77-0.tmp", "left by a run that was killed");
  board.disk.add_file("/board/news/.bultex-78-3.tmp", "a live run's");
  board.disk.hold_file_lock_elsewhere("/board/news/.bultex-78-3.tmp");
  board.disk.add_file("/board/news/.bultex-notes.tmp", "the sysop's own");
  Files files(board.disk, {});
  std::array<TextFile, 3> set = board.stage(files);
  files.publish(set);
  EXPECT_FALSE(board.disk.exists("/board/news/.bultex-77-0.tmp"));
  EXPECT_TRUE(board.disk.exists("/board/news/.bultex-78-3.tmp"));
  EXPECT_TRUE(board.disk.exists("/board/news/.bultex-notes.tmp"));
  EXPECT_EQ(board.disk.contents("/board/news/MAIN.NWS"), "new\r\n");
}

TEST(StagedPages, FailuresWhilePlacingLeaveTheSetAsItWas) {
  struct Case {
    const char* what;
    Op op;
    const char* path_part;
    int err;
    int condition;
  };
  const Case cases[] = {
      {"naming the second page", Op::link_unnamed, "", ENOSPC, kDiskFull},
      {"giving the owner back", Op::set_owner, "", EIO, kDeviceIoError},
      {"swapping the G page", Op::rename, "MAING.NWS", EACCES, kPathFileAccessError},
  };
  for (const Case& c : cases) {
    EarlierPages board;
    Files files(board.disk, {});
    std::array<TextFile, 3> set = board.stage(files);
    board.disk.fail_next(c.op, c.path_part, c.err);
    EXPECT_EQ(condition_of([&] { files.publish(set); }), c.condition) << c.what;
    files.close_all();
    EXPECT_TRUE(board.all_old()) << c.what << "\n" << board.disk.dump();
    EXPECT_EQ(board.disk.open_handles(), 0) << c.what;
  }
}

}  // namespace
}  // namespace bultex
