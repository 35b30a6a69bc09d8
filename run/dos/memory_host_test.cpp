// The in-memory host makes the kernel's checks and none of ours: what the disk above it must
// judge for itself reaches it unjudged.
#include "testing/memory_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace bultex {
namespace {

using Lines = std::vector<std::string>;

// A failed open is reported here but does not stop the calling test, which goes on to use the
// returned pointer. The directory is opened with DirOpen::read because a handle opened with
// DirOpen::path answers list and sync with EBADF.
std::unique_ptr<HostDir> held(MemoryHost& host, const std::string& path) {
  std::unique_ptr<HostDir> dir;
  EXPECT_EQ(host.root().open_dir(path, DirOpen::read, dir), 0) << path;
  return dir;
}

TEST(MemoryHost, TheStickyBitBindsEveryoneButTheOwnersAndARootThatOverridesThem) {
  struct Case {
    const char* what;
    uint32_t user;
    uint32_t dir_owner;
    uint32_t entry_owner;
    uint32_t mode;
    bool root_overrides;
    int err;  // of unlink, and of a rename over the entry
  };
  // A refusal needs every condition at once: the sticky bit, a user who owns neither the directory
  // nor the entry, and no root override. In the first row user 1000 meets directory owner 0 and
  // entry owner 2000 under 01777, so EPERM; changing the entry's owner to 1000, or the mode to
  // 0777, is enough to turn it into 0.
  const Case cases[] = {
      {"a stranger's entry", 1000, 0, 2000, 01777, true, EPERM},
      {"the user's own entry", 1000, 0, 1000, 01777, true, 0},
      {"in the user's own directory", 1000, 1000, 2000, 01777, true, 0},
      {"root", 0, 1000, 2000, 01777, true, 0},
      {"root without CAP_FOWNER", 0, 1000, 2000, 01777, false, EPERM},
      {"a shared directory that is not sticky", 1000, 0, 2000, 0777, true, 0},
  };
  for (const Case& c : cases) {
    // Each way gets a host of its own, since a removal that succeeds would leave no entry for the
    // other to act on.
    for (const bool by_rename : {false, true}) {
      MemoryHost host;
      host.add_dir("/tmp");
      host.set_owner("/tmp", c.dir_owner, 0);
      host.set_mode("/tmp", c.mode);
      host.add_file("/tmp/PAGE", "old");
      host.set_owner("/tmp/PAGE", c.entry_owner, 0);
      host.add_file("/tmp/NEW", "new");
      // The source name belongs to the running user, so the sticky bit cannot refuse moving it
      // away, and the result depends on PAGE alone.
      host.set_owner("/tmp/NEW", c.user, 0);
      host.set_running_user(c.user);
      host.set_root_overrides_owners(c.root_overrides);
      const std::unique_ptr<HostDir> tmp = held(host, "/tmp");
      const int err =
          by_rename ? tmp->rename("NEW", *tmp, "PAGE", Rename::replace) : tmp->unlink("PAGE");
      EXPECT_EQ(err, c.err) << c.what << (by_rename ? ", renamed over" : ", removed");
      EXPECT_EQ(host.exists("/tmp/NEW"), !by_rename || err != 0) << c.what;
      // After a rename PAGE exists whether the call replaced it or was refused, so its presence
      // tells something only for unlink.
      if (!by_rename) {
        EXPECT_EQ(host.exists("/tmp/PAGE"), err != 0) << c.what;
      }
    }
  }
}

// The permission bits bind every user but the superuser, by owner, then group, then others: a
// test that runs the services as a board's user meets what Linux would refuse that user.
TEST(MemoryHost, PermissionBitsBindEveryoneButTheSuperuser) {
  struct Case {
    const char* what;
    uint32_t user;
    std::vector<uint32_t> groups;
    uint32_t dir_mode;
    uint32_t file_mode;
    // Create and remove are decided by the directory's mode, write and read by the file's, once
    // the directory lets the user through at all.
    int create, write, read, remove;  // in the directory of user 2000, group 50
  };
  // The owner of a 0444 file may not write it yet may remove it, because removal changes the
  // directory, here 0755 and the user's own. The user kept out by 0700 gets EACCES even for
  // reading a 0666 file: without search permission on the directory the file's own bits are not
  // reached.
  const Case cases[] = {
      {"the superuser", 0, {0}, 0700, 0400, 0, 0, 0, 0},
      {"the owner", 2000, {2000}, 0755, 0644, 0, 0, 0, 0},
      {"the owner of a read-only file", 2000, {2000}, 0755, 0444, 0, EACCES, 0, 0},
      {"a member of the group", 1000, {1000, 50}, 0775, 0664, 0, 0, 0, 0},
      {"another user", 1000, {1000}, 0755, 0644, EACCES, EACCES, 0, EACCES},
      {"another user, kept out", 1000, {1000}, 0700, 0666, EACCES, EACCES, EACCES, EACCES},
      {"another user, files anybody may write", 1000, {1000}, 0777, 0666, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    MemoryHost host;
    host.add_file("/home/board/PAGE", "old");
    host.set_owner("/home/board", 2000, 50);
    host.set_mode("/home/board", c.dir_mode);
    host.set_owner("/home/board/PAGE", 2000, 50);
    host.set_mode("/home/board/PAGE", c.file_mode);
    host.set_running_user(c.user);
    host.set_running_groups(c.groups);
    std::unique_ptr<HostFile> file;
    EXPECT_EQ(host.root().open("/home/board/NEW", FileOpen::create, 0644, file), c.create)
        << c.what;
    EXPECT_EQ(host.root().open("/home/board/PAGE", FileOpen::write, 0, file), c.write) << c.what;
    EXPECT_EQ(host.root().open("/home/board/PAGE", FileOpen::read, 0, file), c.read) << c.what;
    // Removal comes last because the opens before it need PAGE in place.
    EXPECT_EQ(host.root().unlink("/home/board/PAGE"), c.remove) << c.what;
  }
}

// A stranger's link in a shared sticky directory, which our rules refuse: the kernel (its
// fs.protected_symlinks off) follows it on the way of a name given to the root.
TEST(MemoryHost, FollowsEveryLinkOnTheWayOfANameAndNoneAtItsEnd) {
  MemoryHost host;
  host.add_dir("/tmp");
  host.set_mode("/tmp", 01777);
  host.add_file("/etc/shadow", "secret");
  host.add_symlink("/tmp/dir", "/etc");
  host.set_owner("/tmp/dir", 2000, 2000);
  host.add_symlink("/tmp/file", "/etc/shadow");
  host.set_running_user(1000);
  HostStat st;
  // The same kind of link gives two answers by its position: /tmp/dir is followed on the way to
  // shadow, so a regular file is seen, while /tmp/file ends the name and is reported as the link
  // itself.
  ASSERT_EQ(host.root().look("/tmp/dir/shadow", st), 0);
  EXPECT_EQ(st.kind, HostKind::regular);
  ASSERT_EQ(host.root().look("/tmp/file", st), 0);
  EXPECT_EQ(st.kind, HostKind::link);

  struct Case {
    const char* path;
    FileOpen how;
    int err;
  };
  // At the end of a name a link stops an open for reading or writing with ELOOP, but a create
  // finds the name taken and gives EEXIST. Where a directory is wanted, a link to one is still not
  // a directory, hence ENOTDIR.
  const Case cases[] = {
      {"/tmp/file", FileOpen::read, ELOOP},     {"/tmp/file", FileOpen::write, ELOOP},
      {"/tmp/file", FileOpen::create, EEXIST},  {"/tmp/dir/shadow", FileOpen::read, 0},
      {"/tmp/dir", FileOpen::unnamed, ENOTDIR},
  };
  for (const Case& c : cases) {
    std::unique_ptr<HostFile> file;
    EXPECT_EQ(host.root().open(c.path, c.how, 0600, file), c.err) << c.path;
  }
  std::unique_ptr<HostDir> dir;
  EXPECT_EQ(host.root().open_dir("/tmp/dir", DirOpen::path, dir), ENOTDIR);
  std::string target;
  EXPECT_EQ(host.root().read_link("/tmp/dir", target, st), 0);
  EXPECT_EQ(target, "/etc");
  // A name that is not a link gives EAGAIN, not the EINVAL of Linux's readlink; callers that tell
  // the two cases apart must test for this value.
  EXPECT_EQ(host.root().read_link("/etc/shadow", target, st), EAGAIN);
}

TEST(MemoryHost, TheOneCallResolutionRefusesEveryLink) {
  MemoryHost host;
  host.add_file("/srv/news/MAIN.NWS", "page");
  host.add_symlink("/board/news", "/srv/news");
  host.add_symlink("/srv/news/LINK.NWS", "MAIN.NWS");
  const std::unique_ptr<HostDir> board = held(host, "/board");
  struct Case {
    const char* rest;
    bool file;
    int err;
  };
  // An absolute rest and one that climbs out with ".." both succeed, so these calls do not confine
  // the walk to the held directory; what they refuse is a link, in the middle or at the end. The
  // closing "/." in "news/." does not get round that, though open_dir from the root does follow a
  // link written so.
  const Case cases[] = {
      {"/srv/news/MAIN.NWS", true, 0}, {"../srv/news/MAIN.NWS", true, 0},
      {"news/MAIN.NWS", true, ELOOP},  {"/srv/news/LINK.NWS", true, ELOOP},
      {"/srv/news/NEW.NWS", true, 0},  // made
      {"/srv/news", false, 0},         {"news", false, ELOOP},
      {"news/.", false, ELOOP},
  };
  for (const Case& c : cases) {
    int err = 0;
    if (c.file) {
      std::unique_ptr<HostFile> file;
      // The new name must be created, while the other file rows name something that exists, or a
      // link, and are opened for reading.
      const bool made = std::string(c.rest).ends_with("NEW.NWS");
      err = board->file_beneath(c.rest, made ? FileOpen::create : FileOpen::read, 0644, file);
    } else {
      std::unique_ptr<HostDir> dir;
      err = board->dir_beneath(c.rest, DirOpen::path, dir);
    }
    EXPECT_EQ(err, c.err) << c.rest;
  }
  // A new name follows no link at its end, so a link there is a name taken, as on Linux.
  std::unique_ptr<HostFile> file;
  EXPECT_EQ(board->file_beneath("/srv/news/LINK.NWS", FileOpen::create, 0644, file), EEXIST);
  EXPECT_EQ(board->file_beneath("news/OTHER.NWS", FileOpen::create_read, 0644, file), ELOOP);
  // One line is expected because refused calls record no change, including the two creates just
  // above.
  EXPECT_EQ(host.change_lines(), Lines{"create /srv/news/NEW.NWS"});
}

TEST(MemoryHost, WhatAFileSystemMayLackOrRefuse) {
  MemoryHost host;
  host.add_file("/board/A", "a");
  host.add_file("/board/B", "b");
  const std::unique_ptr<HostDir> board = held(host, "/board");
  EXPECT_EQ(board->rename("A", *board, "B", Rename::no_replace), EEXIST);
  // An exchange needs both names to exist, unlike a plain rename, and C does not.
  EXPECT_EQ(board->rename("A", *board, "C", Rename::exchange), ENOENT);
  EXPECT_EQ(board->link("A", *board, "B"), EEXIST);
  ASSERT_EQ(board->rename("A", *board, "B", Rename::exchange), 0);
  EXPECT_EQ(host.contents("/board/A"), "b");
  // Refusals are switched on only after one exchange has worked, so the EINVAL that follows for
  // the same two names comes from the setting and not from the names.
  host.refuse_exchange();
  host.refuse_hard_links();
  host.refuse_unnamed();
  EXPECT_EQ(board->rename("A", *board, "B", Rename::exchange), EINVAL);
  EXPECT_EQ(board->link("A", *board, "C"), EPERM);
  EXPECT_EQ(board->link("A", *board, "B"), EEXIST);  // a taken name is told first
  std::unique_ptr<HostFile> file;
  EXPECT_EQ(board->open(".", FileOpen::unnamed, 0600, file), EOPNOTSUPP);
  EXPECT_EQ(host.change_lines(), Lines{"exchange /board/A /board/B"});
}

TEST(MemoryHost, ALockHeldElsewhereIsWaitedForAndItsNameGoesWithIt) {
  MemoryHost host;
  host.add_file("/board/RUN.LCK", "");
  host.hold_file_lock_elsewhere("/board/RUN.LCK", true);
  const std::unique_ptr<HostDir> board = held(host, "/board");
  std::unique_ptr<HostFile> mine;
  std::unique_ptr<HostFile> again;
  ASSERT_EQ(board->open("RUN.LCK", FileOpen::read, 0, mine), 0);
  // Both handles are opened before the wait, because the name is gone once the other holder lets
  // go.
  ASSERT_EQ(board->open("RUN.LCK", FileOpen::read, 0, again), 0);
  EXPECT_EQ(mine->try_lock(), EWOULDBLOCK);
  int waits = 0;
  host.on_lock_wait([&] { ++waits; });
  sigset_t open;
  sigemptyset(&open);
  // The wait ends with a lock on a file that no longer has its name. LockFile::acquire meets this
  // same state, and it is why it checks the name after locking and starts over.
  ASSERT_EQ(mine->wait_lock(open), 0);
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(host.exists("/board/RUN.LCK"));
  EXPECT_EQ(again->try_lock(), EWOULDBLOCK);  // another open file of this process
  // Two, although the directory is held open as well: the count covers open files, not held
  // directories.
  EXPECT_EQ(host.open_handles(), 2);
  mine.reset();  // closes it
  EXPECT_EQ(again->try_lock(), 0);
  EXPECT_EQ(host.open_handles(), 1);
}

// A held directory names its node wherever the node has gone; the changes are recorded where
// the calls that make them act.
TEST(MemoryHost, ChangesAreRecordedWithCanonicalPaths) {
  MemoryHost host;
  host.add_dir("/srv/news");
  host.add_symlink("/board/news", "/srv/news");
  // The closing "/." puts the link on the way instead of at the end, so it is followed and the
  // handle holds /srv/news itself.
  const std::unique_ptr<HostDir> news = held(host, "/board/news/.");
  std::unique_ptr<HostFile> page;
  ASSERT_EQ(news->open("MAIN.NWS", FileOpen::create, 0666, page), 0);
  EXPECT_EQ(page->id(), 3);
  HostStat st;
  ASSERT_EQ(page->stat(st), 0);
  // A umask of 022 takes the write bits of group and others from 0666, which leaves 0644.
  EXPECT_EQ(st.permissions, 0644u);  // less the umask
  ASSERT_EQ(page->truncate(), 0);
  const std::unique_ptr<HostDir> srv = held(host, "/srv");
  ASSERT_EQ(srv->rename("news", *srv, "pages", Rename::no_replace), 0);
  ASSERT_EQ(news->sync(), 0);
  std::unique_ptr<HostFile> unnamed;
  // Opening an unnamed file records nothing; the change is recorded when link_file gives it a
  // name. The EEXIST in between does not use the file up, so it can still be linked as NEXT.NWS.
  ASSERT_EQ(news->open(".", FileOpen::unnamed, 0600, unnamed), 0);
  EXPECT_EQ(news->link_file(*unnamed, "MAIN.NWS"), EEXIST);
  ASSERT_EQ(news->link_file(*unnamed, "NEXT.NWS"), 0);
  ASSERT_EQ(news->unlink("MAIN.NWS"), 0);
  // The first two lines carry the old directory name and the last three the new one, though all
  // five calls went through handles obtained before the rename.
  EXPECT_EQ(host.change_lines(), (Lines{"create /srv/news/MAIN.NWS", "truncate /srv/news/MAIN.NWS",
                                        "rename /srv/news /srv/pages", "sync-dir /srv/pages",
                                        "link /srv/pages/NEXT.NWS", "unlink /srv/pages/MAIN.NWS"}));
  std::unique_ptr<HostDir> by_path;
  ASSERT_EQ(host.root().open_dir("/srv", DirOpen::path, by_path), 0);
  std::string names;
  std::vector<EntryKind> kinds;
  EXPECT_EQ(by_path->list(names, kinds), EBADF);  // held to walk from, not to list
  EXPECT_EQ(by_path->sync(), EBADF);
}

TEST(MemoryHost, OnlyTheSuperuserGivesUpItsRights) {
  MemoryHost host;
  host.set_account(1000, {1000, 50});
  EXPECT_EQ(host.account_groups(1000), (std::vector<uint32_t>{1000, 50}));
  EXPECT_EQ(host.account_groups(2000), std::nullopt);
  // The order matters: groups and group are set while the run is still the superuser, since after
  // set_user(1000) such calls are refused with EPERM, as the checks below show.
  ASSERT_EQ(host.set_groups({1000, 50}), 0);
  ASSERT_EQ(host.set_group(1000), 0);
  ASSERT_EQ(host.set_user(1000), 0);
  EXPECT_FALSE(host.can_become_root());
  EXPECT_FALSE(host.overrides_owners());
  EXPECT_EQ(host.set_groups({0}), EPERM);
  EXPECT_EQ(host.set_user(0), EPERM);
  EXPECT_EQ(host.change_lines(), Lines{"user 1000 1000"});
}

}  // namespace
}  // namespace bultex
