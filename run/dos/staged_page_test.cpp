#include "run/dos/staged_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "run/dos/staged_names.h"
#include "run/failure.h"
#include "run/files.h"
#include "testing/memory_disk.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

using Change = MemoryDisk::Change;

// The changes of one kind, in order, as lines.
Names changes_of(const MemoryDisk& disk, Change::Kind kind) {
  Names out;
  for (const Change& c : disk.changes()) {
    if (c.kind == kind) out.push_back(c.line());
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
  // The hidden names in the news directory: temporaries and backups.
  Names hidden() const {
    Names out;
    for (const std::string& name : disk.names("/board/news")) {
      if (name.starts_with(".")) out.push_back(name);
    }
    return out;
  }
};

// Temporaries of this form and of the form earlier runs gave them; backups, with their page.
TEST(StagedPages, HiddenNames) {
  EXPECT_EQ(staged_names::temporary(0x0123456789abcdefULL), ".bultex-0123456789abcdef.tmp");
  EXPECT_EQ(staged_names::backup(0xfedcba9876543210ULL, "MAIN.NWS"),
            ".bultex-fedcba9876543210.MAIN.NWS.bak");
  for (const char* name : {".bultex-1-0.tmp", ".bultex-123456-789.tmp",
                           ".bultex-0123456789abcdef.tmp", ".bultex-0000000000000000.tmp"}) {
    EXPECT_TRUE(staged_names::is_temporary(name)) << name;
    EXPECT_FALSE(staged_names::backup_page(name)) << name;
  }
  for (const char* name :
       {".bultex--0.tmp", ".bultex-1-.tmp", ".bultex-1.tmp", ".bultex-a-0.tmp", ".bultex-1-0.tmpx",
        "bultex-1-0.tmp", ".bultex-1-0-2.tmp", ".bultex-0123456789ABCDEF.tmp",
        ".bultex-0123456789abcde.tmp", ".bultex-0123456789abcdef0.tmp"}) {
    EXPECT_FALSE(staged_names::is_temporary(name)) << name;
  }
  EXPECT_EQ(staged_names::backup_page(".bultex-0123456789abcdef.MAIN.NWS.bak"), "MAIN.NWS");
  EXPECT_EQ(staged_names::backup_page(".bultex-0123456789abcdef.x.bak.bak"), "x.bak");
  for (const char* name : {".bultex-0123456789abcdef.bak", ".bultex-0123456789abcdef..bak",
                           ".bultex-0123456789abcdef..bak", ".bultex-0123456789abcdefMAIN.NWS.bak",
                           ".bultex-0123456789abcdef...bak", ".bultex-0123456789abcdef.MAIN.NWS",
                           ".bultex-1-0.MAIN.NWS.bak"}) {
    EXPECT_FALSE(staged_names::backup_page(name)) << name;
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
  const Names links = changes_of(disk, Change::Kind::link);
  ASSERT_EQ(links.size(), 1u) << disk.dump();
  const std::string temp = links[0].substr(5);
  EXPECT_TRUE(temp.starts_with("/pub/.bultex-")) << temp;
  EXPECT_EQ(changes_of(disk, Change::Kind::exchange),
            (Names{"exchange " + temp + " /pub/main.nws"}));
  EXPECT_EQ(changes_of(disk, Change::Kind::sync_dir), (Names{"sync-dir /pub"}));
  EXPECT_EQ(disk.names("/board"), (Names{"MAIN.NWS"}));
  HostStat entry;
  EXPECT_EQ(disk.look("/board/MAIN.NWS", entry), 0);
  EXPECT_EQ(entry.kind, HostKind::link);
}

// The owner-write check is made again just before the set is put in place.
TEST(StagedPages, APageMadeReadOnlyDuringTheRunKeepsTheWholeSet) {
  EarlierPages board;
  Files files(board.disk, {});
  std::array<TextFile, 3> set = board.stage(files);
  board.disk.set_owner_write("/board/news/MAINC.NWS", false);
  EXPECT_EQ(condition_of([&] { files.publish(set); }), kPathFileAccessError);
  EXPECT_TRUE(board.all_old()) << board.disk.dump();
  EXPECT_EQ(changes_of(board.disk, Change::Kind::exchange), Names{});
  files.close_all();
  EXPECT_EQ(board.disk.names("/board/news").size(), 3u) << board.disk.dump();
}

// The renames first, then the directory sync, once per directory.
TEST(StagedPages, TheDirectoryIsSyncedAfterThePagesAreInPlace) {
  EarlierPages board;
  Files files(board.disk, {});
  std::array<TextFile, 3> set = board.stage(files);
  files.publish(set);
  const std::vector<Change>& changes = board.disk.changes();
  const auto last_exchange = std::find_if(changes.rbegin(), changes.rend(), [](const Change& c) {
    return c.kind == Change::Kind::exchange;
  });
  ASSERT_NE(last_exchange, changes.rend());
  EXPECT_EQ(changes_of(board.disk, Change::Kind::sync_dir), (Names{"sync-dir /board/news"}));
  const auto sync = std::find_if(changes.rbegin(), changes.rend(), [](const Change& c) {
    return c.kind == Change::Kind::sync_dir && c.path == "/board/news";
  });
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
    if (!staged_names::is_temporary(name)) continue;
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

// A page whose swap cannot be undone keeps its earlier contents under the hidden name the swap
// gave them: the run that failed does not remove the last copy of the earlier page.
TEST(StagedPages, AnEarlierPageThatCannotBeSwappedBackIsKept) {
  EarlierPages board;
  board.disk.plan_random({1, 2, 3});
  Files files(board.disk, {});
  std::array<TextFile, 3> set = board.stage(files);
  board.disk.fail_next(Op::sync_directory, "", EIO);
  board.disk.fail_after(Op::rename, "MAING.NWS", 1, EIO);  // the swap back
  EXPECT_EQ(condition_of([&] { files.publish(set); }), kDeviceIoError);
  files.close_all();
  const std::string dir = "/board/news/";
  EXPECT_EQ(board.disk.contents(dir + "MAIN.NWS"), "old MAIN.NWS");
  EXPECT_EQ(board.disk.contents(dir + "MAINC.NWS"), "old MAINC.NWS");
  ASSERT_EQ(board.hidden(), Names{".bultex-0000000000000002.tmp"}) << board.disk.dump();
  EXPECT_EQ(board.disk.contents(dir + board.hidden()[0]), "old MAING.NWS");
  EXPECT_EQ(board.disk.open_handles(), 0);
}

// Memory that runs out while the set is placed (reported as condition 14 by the run) puts every
// page back as a failed step does.
TEST(StagedPages, MemoryThatRunsOutWhilePlacingLeavesTheSetAsItWas) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "no exchange");
    EarlierPages board;
    if (!exchange) board.disk.refuse_exchange();
    Files files(board.disk, {});
    std::array<TextFile, 3> set = board.stage(files);
    board.disk.throw_next(Op::rename, "MAINC.NWS");
    EXPECT_THROW(files.publish(set), std::bad_alloc);
    files.close_all();
    EXPECT_TRUE(board.all_old()) << board.disk.dump();
    EXPECT_EQ(board.disk.open_handles(), 0);
  }
}

// On a file system that cannot swap two names (NFS, CIFS, FUSE), each earlier page is kept by a
// backup, a second link where there are hard links, else the page renamed just before its
// replacement takes the name; a failure at any step puts every page back, and once the set is
// placed and synced the backups go.
TEST(StagedPages, WithoutExchangeTheEarlierSetSurvivesAFailureAtEveryStep) {
  struct Fault {
    const char* what;
    Op op;
    const char* path_part;
    int condition;
  };
  const Fault faults[] = {
      {"none", Op::stat, "nothing matches this", 0},
      {"placing MAIN", Op::rename, "/MAIN.NWS", kDeviceIoError},
      {"placing MAING", Op::rename, "MAING.NWS", kDeviceIoError},
      {"placing MAINC", Op::rename, "MAINC.NWS", kDeviceIoError},
      {"the backup of MAING", Op::link, "MAING.NWS", kDeviceIoError},
      {"syncing the directory", Op::sync_directory, "", kDeviceIoError},
  };
  for (const bool hard_links : {true, false}) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(f.what) + (hard_links ? ", hard links" : ", no hard links"));
      EarlierPages board;
      board.disk.refuse_exchange();
      if (!hard_links) board.disk.refuse_hard_links();
      Files files(board.disk, {});
      std::array<TextFile, 3> set = board.stage(files);
      board.disk.fail_next(f.op, f.path_part, EIO);
      EXPECT_EQ(condition_of([&] { files.publish(set); }), f.condition);
      files.close_all();
      if (f.condition == 0) {
        for (const char* page : {"MAIN.NWS", "MAING.NWS", "MAINC.NWS"}) {
          EXPECT_EQ(board.disk.contents(std::string("/board/news/") + page), "new\r\n");
        }
      } else {
        EXPECT_TRUE(board.all_old()) << board.disk.dump();
      }
      EXPECT_EQ(board.hidden(), Names{}) << board.disk.dump();
      EXPECT_EQ(board.disk.open_handles(), 0);
    }
  }
}

// The order of the steps: the earlier page is reachable under the backup's name before the new
// one takes its name, and the backups go only after the directory is synced.
TEST(StagedPages, WithoutExchangeABackupKeepsEachPageUntilTheSetIsSynced) {
  for (const bool hard_links : {true, false}) {
    SCOPED_TRACE(hard_links ? "hard links" : "no hard links");
    MemoryDisk disk("/board");
    disk.refuse_exchange();
    if (!hard_links) disk.refuse_hard_links();
    disk.plan_random({1, 2});
    disk.add_file("/board/news/MAIN.NWS", "old");
    Files files(disk, {});
    TextFile page = files.open_staged("NEWS\\MAIN.NWS");
    files.close(page);
    files.publish(page);
    const std::string temp = "/board/news/.bultex-0000000000000001.tmp";
    const std::string backup = "/board/news/.bultex-0000000000000002.MAIN.NWS.bak";
    const std::string page_path = "/board/news/MAIN.NWS";
    const Names want = {
        "link " + temp,
        std::string(hard_links ? "hard-link " : "rename ")
            .append(page_path)
            .append(" ")
            .append(backup),
        std::string("rename ").append(temp).append(" ").append(page_path),
        "sync-dir /board/news",
        "unlink " + backup,
    };
    EXPECT_EQ(disk.change_lines(), want);
    EXPECT_EQ(disk.names("/board/news"), Names{"MAIN.NWS"});
  }
}

// What an ended run left: its temporaries and, under the publication lock of the directory,
// its backups of the running user's go, a backup whose page is missing is put back (and then
// replaced like any page, keeping its form); a live run's temporary, another user's, and
// whatever is no regular file stay as they are. A backup is the earlier page itself, which any
// reader of the page may lock: a reader's lock on it keeps nothing. Without the publication lock
// (a directory where no lock file can be made) no backup is touched: another run may be placing
// its set there.
TEST(StagedPages, LeftoversAreTidiedAndAMissingPageIsPutBack) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "under the publication lock" : "without it");
    MemoryDisk disk("/board");
    disk.set_running_user(1001);
    disk.add_file("/board/news/MAING.NWS", "old MAING");
    disk.add_file("/board/news/MAINC.NWS", "old MAINC");
    disk.add_file("/pub/target", "the sysop's");
    disk.set_owner("/board/news", 1001, 1001);  // the runner's
    const std::string dir = "/board/news/";
    const std::string kept_main = ".bultex-00000000000000aa.MAIN.NWS.bak";  // MAIN is missing
    const std::string kept_sysop = ".bultex-00000000000000ab.SYSOP.NWS.bak";
    const std::string stale_g = ".bultex-00000000000000ac.MAING.NWS.bak";  // MAING is there
    const std::string read = ".bultex-00000000000000ad.MAINC.NWS.bak";     // a reader locks it
    const std::string live = ".bultex-00000000000000a0.tmp";               // a live run's
    const std::string theirs = ".bultex-00000000000000ae.tmp";
    const std::string linked = ".bultex-00000000000000af.tmp";
    const std::string earlier = ".bultex-77-0.tmp";
    for (const std::string& name : {kept_main, kept_sysop, stale_g, read, live, theirs, earlier}) {
      disk.add_file(dir + name, "kept by " + name);
      disk.set_owner(dir + name, 1001, 1001);
    }
    disk.set_mode(dir + kept_main, 0640);
    disk.set_owner(dir + theirs, 1002, 1002);
    disk.hold_file_lock_elsewhere(dir + read);
    disk.hold_file_lock_elsewhere(dir + live);
    disk.add_symlink(dir + linked, "/pub/target");
    disk.set_owner(dir + linked, 1001, 1001);
    if (!locked) disk.fail_next(Op::open_lock_file, "", EACCES);  // no lock file can be made
    Files files(disk, {});
    TextFile set[3] = {files.open_staged("NEWS\\MAIN.NWS"), files.open_staged("NEWS\\MAING.NWS"),
                       files.open_staged("NEWS\\MAINC.NWS")};
    for (TextFile& f : set) files.close(f);
    const std::string pages[] = {"NEWS\\MAIN.NWS", "NEWS\\MAING.NWS", "NEWS\\MAINC.NWS"};
    ASSERT_TRUE(files.lock_publication(pages, false));
    files.publish(set);
    files.end_publication();
    for (const std::string& stays : {live, theirs, linked}) {
      EXPECT_TRUE(disk.exists(dir + stays)) << stays;
    }
    EXPECT_FALSE(disk.exists(dir + earlier));
    EXPECT_EQ(disk.contents("/pub/target"), "the sysop's");
    if (!locked) {
      for (const std::string& stays : {kept_main, kept_sysop, stale_g, read}) {
        EXPECT_TRUE(disk.exists(dir + stays)) << stays;
      }
      continue;
    }
    EXPECT_EQ(disk.contents(dir + "SYSOP.NWS"), "kept by " + kept_sysop);
    EXPECT_EQ(disk.contents(dir + "MAIN.NWS"), "");  // put back, then replaced
    HostStat st;
    ASSERT_EQ(disk.stat(dir + "MAIN.NWS", st), 0);
    EXPECT_EQ(st.permissions, 0640u);
    for (const std::string& gone : {kept_main, kept_sysop, stale_g, read}) {
      EXPECT_FALSE(disk.exists(dir + gone)) << gone;
    }
  }
}

// Names are random: files and links planted at the names a run draws first are passed over.
TEST(StagedPages, PlantedNamesArePassedOver) {
  for (const bool unnamed : {true, false}) {
    EarlierPages board;
    if (!unnamed) board.disk.refuse_unnamed();
    board.disk.plan_random({7, 7, 8, 7, 9, 7, 10});
    board.disk.add_dir("/pub");
    board.disk.add_file("/pub/target", "the sysop's");
    board.disk.add_symlink("/board/news/.bultex-0000000000000007.tmp", "/pub/target");
    board.disk.set_owner("/board/news/.bultex-0000000000000007.tmp", 1002, 1002);
    board.disk.set_mode("/board/news", 01777);
    Files files(board.disk, {});
    std::array<TextFile, 3> set = board.stage(files);
    files.publish(set);
    EXPECT_EQ(board.disk.contents("/board/news/MAIN.NWS"), "new\r\n");
    EXPECT_EQ(board.hidden(), Names{".bultex-0000000000000007.tmp"}) << board.disk.dump();
    EXPECT_EQ(board.disk.contents("/pub/target"), "the sysop's");
  }
}

// In a sticky directory a page is replaced by a rename, which the host allows only to the
// entry's or the directory's owner (and root): a page that may not be renamed over is refused
// when it is opened, before anything is written, not after the whole run. Writing a file in
// place is not bound by that rule.
TEST(StagedPages, AStickyDirectoryRefusesAPageItWouldNotLetBeReplaced) {
  struct Case {
    const char* what;
    uint32_t runner, dir_owner, page_owner, dir_mode;
    bool refused;
  };
  const Case cases[] = {
      {"root's page, root's sticky directory, another runner", 1001, 0, 0, 01777, true},
      {"root's page, root's sticky directory that its group may write", 1001, 0, 0, 01775, true},
      {"the runner's page", 1001, 0, 1001, 01777, false},
      {"the runner's sticky directory, written by the runner alone", 1001, 1001, 0, 01755, false},
      {"a directory that is not sticky", 1001, 0, 0, 00777, false},
      {"root runs", 0, 1001, 1001, 01777, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisk disk("/board");
    disk.add_file("/board/news/MAIN.NWS", "old");
    disk.set_owner("/board/news/MAIN.NWS", c.page_owner, c.page_owner);
    disk.set_mode("/board/news/MAIN.NWS", 0666);  // anybody may write it in place
    disk.set_owner("/board/news", c.dir_owner, c.dir_owner);
    disk.set_mode("/board/news", c.dir_mode);
    disk.set_running_user(c.runner);
    disk.set_running_groups({c.runner, c.dir_owner});  // a member of the directory's group
    disk.refuse_unnamed();                             // so that a temporary made shows
    Files files(disk, {});
    TextFile page;
    EXPECT_EQ(condition_of([&] { page = files.open_staged("NEWS\\MAIN.NWS"); }),
              c.refused ? kPathFileAccessError : 0);
    EXPECT_EQ(disk.created().size(), c.refused ? 0u : 1u);
    if (!c.refused) {
      files.close(page);
      files.publish(page);
    }
    EXPECT_EQ(disk.contents("/board/news/MAIN.NWS"), c.refused ? "old" : "");
    EXPECT_EQ(disk.names("/board/news"), Names{"MAIN.NWS"});
    if (c.refused) {
      TextFile in_place = files.open_write("NEWS\\MAIN.NWS");
      files.close(in_place);
      EXPECT_EQ(disk.contents("/board/news/MAIN.NWS"), "");
    }
  }
}

// A replaced page keeps its access ACL and the user's attributes; the security and trusted
// ones where the system takes them; never a file capability, nor the system's own others.
TEST(StagedPages, ReplacedPagesKeepTheirAclAndExtendedAttributes) {
  // version 2; the owner rw, the owning group r, user 65534 r, the mask r, others nothing
  const std::string acl =
      std::string("\x02\0\0\0", 4) + std::string("\x01\0\x06\0\xff\xff\xff\xff", 8) +
      std::string("\x02\0\x04\0\xfe\xff\0\0", 8) + std::string("\x04\0\x04\0\xff\xff\xff\xff", 8) +
      std::string("\x10\0\x04\0\xff\xff\xff\xff", 8) + std::string("\x20\0\0\0\xff\xff\xff\xff", 8);
  std::string acl_without_group = acl;
  acl_without_group[4 + 2 * 8 + 2] = '\0';
  const std::map<std::string, std::string> on_old = {
      {"user.DOSATTRIB", "0x20"},       {"user.sysop.note", "kept"},
      {"system.posix_acl_access", acl}, {"security.selinux", "label"},
      {"trusted.board", "t"},           {"security.capability", "never"},
      {"system.nfs4_acl", "not ours"},
  };
  const std::map<std::string, std::string> kept = {{"user.DOSATTRIB", "0x20"},
                                                   {"user.sysop.note", "kept"},
                                                   {"system.posix_acl_access", acl},
                                                   {"security.selinux", "label"},
                                                   {"trusted.board", "t"}};
  struct Case {
    const char* what;
    Op op;
    const char* part;
    int err;
    int condition;
    std::map<std::string, std::string> want;
  };
  std::map<std::string, std::string> without_security = kept;
  without_security.erase("security.selinux");
  std::map<std::string, std::string> group_cleared = kept;
  group_cleared["system.posix_acl_access"] = acl_without_group;
  const Case cases[] = {
      {"every attribute taken", Op::stat, "nothing matches this", 0, 0, kept},
      {"a security attribute refused", Op::set_attribute, "security.selinux", EPERM, 0,
       without_security},
      {"no attributes on the file system", Op::set_attribute, "", ENOTSUP, 0, {}},
      {"the group cannot be kept", Op::set_owner, "", EPERM, 0, group_cleared},
      {"a user attribute refused", Op::set_attribute, "user.sysop", EPERM, kPathFileAccessError,
       on_old},
      {"the disk full for the ACL", Op::set_attribute, "system.posix", ENOSPC, kDiskFull, on_old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDisk disk("/board");
    disk.add_file("/board/news/MAIN.NWS", "old");
    disk.set_owner("/board/news/MAIN.NWS", 1001, 2002);
    disk.set_mode("/board/news/MAIN.NWS", 0640);
    for (const auto& [name, value] : on_old)
      disk.set_attribute("/board/news/MAIN.NWS", name, value);
    Files files(disk, {});
    TextFile page = files.open_staged("NEWS\\MAIN.NWS");
    files.close(page);
    disk.fail_next(c.op, c.part, c.err, c.op == Op::set_owner ? 2 : 100);
    EXPECT_EQ(condition_of([&] { files.publish(page); }), c.condition);
    files.close_all();
    EXPECT_EQ(disk.contents("/board/news/MAIN.NWS"), c.condition ? "old" : "");
    EXPECT_EQ(disk.attributes_of("/board/news/MAIN.NWS"), c.want);
    EXPECT_EQ(disk.names("/board/news"), Names{"MAIN.NWS"});
  }
}

}  // namespace
}  // namespace bultex
