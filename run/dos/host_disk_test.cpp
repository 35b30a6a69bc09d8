// The disk on a host where handles run short: the directories it holds are let go and the call
// made once more, and a lock file is named and removed with no handle left at all.
#include "run/dos/host_disk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_disk.h"

namespace bultex {
namespace {

TEST(HostDisk, HeldDirectoriesAreLetGoWhenHandlesRunOut) {
  MemoryDisk disk("/board");
  disk.add_file("/board/news/MAIN.NWS", "page");
  std::string names;
  std::vector<EntryKind> kinds;
  ASSERT_EQ(disk.list("/board/news", names, kinds), 0);  // held from now on, beside /board
  disk.limit_handles(3 + 2);                             // the two held, and not one more
  int h = -1;
  ASSERT_EQ(disk.open("/board/news/MAIN.NWS", HostOpen::read, h), 0);
  char buffer[8];
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), 4);
  EXPECT_EQ(disk.close(h), 0);
  disk.limit_handles(3);  // none at all
  EXPECT_EQ(disk.open("/board/news/MAIN.NWS", HostOpen::read, h), EMFILE);
}

TEST(HostDisk, ALockFileIsNamedAndRemovedWithoutAHandleLeft) {
  for (const char* path : {"news/.lock", "/board/news/.lock"}) {
    SCOPED_TRACE(path);
    MemoryDisk disk("/board");
    disk.add_dir("/board/news");
    int h = -1;
    bool made = false;
    ASSERT_EQ(disk.open_lock_file(path, h, made), 0);
    ASSERT_TRUE(made);
    disk.limit_handles(3 + 1);  // the lock file's alone: not one for a directory on the way
    EXPECT_EQ(disk.names_lock_file(h, path), 0);
    EXPECT_EQ(disk.remove_lock_file(h, path), 0);
    EXPECT_FALSE(disk.exists("/board/news/.lock"));
    EXPECT_EQ(disk.names_lock_file(h, path), ESTALE);
    EXPECT_EQ(disk.close(h), 0);
  }
}

}  // namespace
}  // namespace bultex
