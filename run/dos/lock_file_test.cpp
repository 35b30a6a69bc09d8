#include "run/dos/lock_file.h"

#include <gtest/gtest.h>

#include <csignal>

#include "run/break_flag.h"
#include "run/failure.h"
#include "run/files.h"
#include "testing/memory_disk.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

constexpr const char* kRunLock = "/board/.bultex-run.lock";

// Held once, waited for with the break in view; a run that let go removed its lock file, and the
// one that waited for it starts over on a file of its own. Gone when the run ends.
TEST(LockFiles, HeldOnceWaitedForAndGoneAtTheEnd) {
  MemoryDisk disk("/board");
  {
    Files first(disk, {});
    EXPECT_TRUE(first.lock_working_directory(false));
    EXPECT_TRUE(first.lock_working_directory(false));  // already held
    EXPECT_TRUE(disk.exists(kRunLock));
    {
      Files second(disk, {});
      EXPECT_FALSE(second.lock_working_directory(false));
    }
    EXPECT_TRUE(disk.exists(kRunLock));  // the one that gave up left it to its holder
    first.close_all();
    EXPECT_FALSE(disk.exists(kRunLock));
  }
  EXPECT_EQ(disk.open_handles(), 0);

  MemoryDisk other("/board");
  other.add_file(kRunLock, "");
  other.hold_file_lock_elsewhere(kRunLock, true);
  {
    Files waiting(other, {});
    EXPECT_FALSE(waiting.lock_working_directory(false));
    other.fail_next(Op::wait_lock, kRunLock, EINTR, 3);  // signals while it waits
    EXPECT_TRUE(waiting.lock_working_directory(true));
    // The holder removed the file it held: this run made a new one and holds that.
    EXPECT_EQ(other.created(), Names{kRunLock});
    EXPECT_EQ(other.open_handles(), 1);
  }
  EXPECT_FALSE(other.exists(kRunLock));
  EXPECT_EQ(other.open_handles(), 0);

  MemoryDisk third("/board");
  third.add_file(kRunLock, "");
  third.hold_file_lock_elsewhere(kRunLock);
  third.fail_next(Op::wait_lock, kRunLock, EINTR, 1);
  {
    Files broken(third, {});
    set_break_requested(true);
    EXPECT_THROW(broken.lock_working_directory(true), BreakRequest);
    set_break_requested(false);
  }
  EXPECT_TRUE(third.exists(kRunLock));  // still the other run's
  EXPECT_EQ(third.open_handles(), 0);
}

// A stop that comes just as the wait begins, after the last look at the flags, ends the wait
// instead of being noted while the run sleeps on.
TEST(LockFiles, AStopAsTheWaitBeginsEndsIt) {
  install_break_handler();
  MemoryDisk disk("/board");
  disk.add_file(kRunLock, "");
  disk.hold_file_lock_elsewhere(kRunLock);
  disk.on_lock_wait([] { std::raise(SIGTERM); });
  {
    Files files(disk, {});
    try {
      files.lock_working_directory(true);
      ADD_FAILURE() << "the lock was taken: the stop was slept through";
    } catch (const StopSignal& stop) {
      EXPECT_EQ(stop.number, SIGTERM);
    }
  }
  set_stop_signal(0);
  EXPECT_TRUE(disk.exists(kRunLock));  // still the other run's
  EXPECT_EQ(disk.open_handles(), 0);
}

// A lock file made by the run: 0600 whatever the umask, 0660 with the directory's group where
// that group may write the directory, and the directory owner's when the superuser made it in
// another user's directory.
TEST(LockFiles, MadeForTheDirectoryWhateverTheUmask) {
  struct Case {
    const char* what;
    uint32_t user;
    uint32_t dir_owner, dir_group, dir_mode;
    bool refuse_owner;
    uint32_t owner, group, mode;
  };
  const Case cases[] = {
      // what                             user  dir owner grp mode   refuse  owner grp  mode
      {"the run's own directory", 1000, 1000, 1000, 0755, false, 1000, 0, 0600},
      {"the superuser's in its own", 0, 0, 0, 0755, false, 0, 0, 0600},
      {"the superuser's in a user's", 0, 1000, 50, 0755, false, 1000, 50, 0600},
      {"a group's directory", 1000, 1000, 50, 0775, false, 1000, 50, 0660},
      {"the superuser's in a group's", 0, 1000, 50, 0770, false, 1000, 50, 0660},
      {"a group that cannot be given", 1000, 2000, 50, 0775, true, 1000, 0, 0600},
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.set_owner("/board", c.dir_owner, c.dir_group);
    disk.set_mode("/board", c.dir_mode);
    disk.set_running_user(c.user);
    if (c.user != 0) disk.set_running_groups({0, c.dir_group});  // its own group, the directory's
    disk.set_new_file_permissions(0400);                         // a umask of 0277
    if (c.refuse_owner) disk.fail_next(Op::set_owner, "", EPERM);
    Files files(disk, {});
    ASSERT_TRUE(files.lock_working_directory(false)) << c.what;
    HostStat st;
    ASSERT_EQ(disk.stat(kRunLock, st), 0) << c.what;
    EXPECT_EQ(st.owner, c.owner) << c.what;
    EXPECT_EQ(st.group, c.group) << c.what;
    EXPECT_EQ(st.permissions, c.mode) << c.what;
  }
}

// A plant at the lock file's name (a link, anything but a regular file, a stranger's file in a
// shared sticky directory) ends the run with Permission denied and is left as it is; a lock file
// that cannot be made leaves the run unlocked, saying nothing. A killed run's lock file, and a
// group member's in a directory that is not sticky, are simply used.
TEST(LockFiles, APlantEndsTheRunALockFileThatCannotBeMadeLeavesItUnlocked) {
  enum Planted { none, link, fifo, dir, strangers, members, killed_runs };
  struct Case {
    const char* what;
    Planted planted;
    Op op;
    int err;
    bool locked;  // a second run is held off
    int condition;
  };
  const Case cases[] = {
      {"a link to a file", link, Op::stat, 0, false, kPermissionDenied},
      {"a FIFO", fifo, Op::stat, 0, false, kPermissionDenied},
      {"a directory", dir, Op::stat, 0, false, kPermissionDenied},
      {"a stranger's in a sticky directory", strangers, Op::stat, 0, false, kPermissionDenied},
      {"a group member's, not sticky", members, Op::stat, 0, true, 0},
      {"a killed run's", killed_runs, Op::stat, 0, true, 0},
      {"a directory the run may not write", none, Op::open_lock_file, EACCES, false, 0},
      {"a read-only disk", none, Op::open_lock_file, EROFS, false, 0},
      {"a full disk", none, Op::open_lock_file, ENOSPC, false, 0},
      {"a host without locks", none, Op::try_lock, ENOLCK, false, 0},
      {"a failing disk", none, Op::open_lock_file, EIO, false, kDeviceIoError},
      {"no handle left", none, Op::open_lock_file, EMFILE, false, kTooManyFiles},
  };
  for (const Case& c : cases) {
    MemoryDisk disk("/board");
    disk.add_file("/board/target.txt", "kept");
    switch (c.planted) {
      case link:
        disk.add_symlink(kRunLock, "target.txt");
        break;
      case fifo:
        disk.add_fifo(kRunLock);
        break;
      case dir:
        disk.add_dir(kRunLock);
        break;
      case strangers:
        disk.set_mode("/board", 01777);
        disk.add_file(kRunLock, "");
        disk.set_owner(kRunLock, 2000, 2000);
        disk.set_running_user(1000);
        break;
      case members:
        disk.set_owner("/board", 0, 1000);
        disk.set_mode("/board", 02775);
        disk.add_file(kRunLock, "");
        disk.set_mode(kRunLock, 0660);
        disk.set_owner(kRunLock, 2000, 1000);
        disk.set_running_user(1000);
        disk.set_running_groups({1000});
        break;
      case killed_runs:
        disk.add_file(kRunLock, "");
        break;
      case none:
        break;
    }
    const Names before = disk.names("/board");
    if (c.err) disk.fail_next(c.op, "", c.err);
    {
      Files first(disk, {});
      Files second(disk, {});
      bool held = false;
      EXPECT_EQ(condition_of([&] { held = first.lock_working_directory(false); }), c.condition)
          << c.what;
      if (c.condition) {
        first.close_all();
        EXPECT_EQ(disk.names("/board"), before) << c.what << ": the plant left as it was";
        EXPECT_EQ(disk.contents("/board/target.txt"), "kept") << c.what;
        continue;
      }
      EXPECT_TRUE(held) << c.what;
      EXPECT_EQ(second.lock_working_directory(false), !c.locked) << c.what;
      first.close_all();
      second.close_all();
    }
    EXPECT_EQ(disk.contents("/board/target.txt"), "kept") << c.what;
    Names after = before;
    if (c.planted == killed_runs || c.planted == members) after.pop_back();  // removed by its user
    EXPECT_EQ(disk.names("/board"), after) << c.what << "\n" << disk.dump();
    EXPECT_EQ(disk.open_handles(), 0) << c.what;
  }
}

}  // namespace
}  // namespace bultex

namespace bultex {
namespace {

// Pages that are links into another directory are locked where they are placed: every directory
// of the set and of MAINR.NWS, all before the set is placed. A run that holds any of them holds
// this one off; none is left locked or behind once the publication ends.
TEST(LockFiles, APublicationLocksEveryDirectoryItsPagesArePlacedIn) {
  const std::vector<std::string> pages = {"NEWS\\MAIN.NWS", "NEWS\\MAING.NWS", "NEWS\\MAINC.NWS",
                                          "NEWS\\MAINR.NWS"};
  for (const char* held : {"", "/board/news", "/shared", "/rip"}) {
    MemoryDisk disk("/board");
    disk.add_dir("/board/news");
    disk.add_dir("/shared");
    disk.add_dir("/rip");
    for (const char* page : {"MAIN.NWS", "MAING.NWS"}) {
      disk.add_file(std::string("/shared/") + page, "the shared page\r\n");
      disk.add_symlink(std::string("/board/news/") + page, std::string("/shared/") + page);
    }
    disk.add_file("/rip/MAINR.NWS", "rip\r\n");
    disk.add_symlink("/board/news/MAINR.NWS", "/rip/MAINR.NWS");
    if (*held) {
      const std::string lock = std::string(held) + "/.bultex-publish.lock";
      disk.add_file(lock, "");
      disk.hold_file_lock_elsewhere(lock, true);
    }
    Files files(disk, {});
    EXPECT_EQ(files.lock_publication(pages, false), *held == '\0') << held;
    if (*held == '\0') {
      for (const char* dir : {"/board/news", "/shared", "/rip"}) {
        EXPECT_TRUE(disk.exists(std::string(dir) + "/.bultex-publish.lock")) << dir;
      }
    }
    files.end_publication();
    for (const char* dir : {"/board/news", "/shared", "/rip"}) {
      if (dir != std::string(held)) {
        EXPECT_FALSE(disk.exists(std::string(dir) + "/.bultex-publish.lock")) << dir << held;
      }
    }
    files.close_all();
    EXPECT_EQ(disk.open_handles(), 0) << held;
  }
}

}  // namespace
}  // namespace bultex
