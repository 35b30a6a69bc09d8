// The real host's answers for a check, asked without changing anything.
#include "nightly/posix_probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "testing/scratch_dir.h"

namespace bultex {
namespace {

// Another open of a file holds its lock: the probe sees it, and sees it go; it never takes one.
TEST(PosixProbe, SeesTheLocksOthersHold) {
  if (::access("/proc/locks", R_OK) != 0) GTEST_SKIP() << "no /proc/locks here";
  ScratchDir dir("bultex-probe");
  const std::string path = dir.path("lock");
  std::ofstream(path) << "";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  PosixProbe probe;
  const auto device = static_cast<uint64_t>(st.st_dev);
  const auto inode = static_cast<uint64_t>(st.st_ino);
  EXPECT_FALSE(probe.locked_elsewhere(device, inode));
  const int holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(probe.locked_elsewhere(device, inode));
  EXPECT_FALSE(probe.locked_elsewhere(device, inode + 1));
  // Asked again, nothing was taken: another open still gets the lock once the holder lets go.
  ::flock(holder, LOCK_UN);
  EXPECT_FALSE(probe.locked_elsewhere(device, inode));
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(holder);
  EXPECT_TRUE(probe.sees_locks());
}

TEST(PosixProbe, AnswersForTheEffectiveUser) {
  ScratchDir dir("bultex-probe");
  PosixProbe probe;
  EXPECT_EQ(probe.may_change_entries(dir.root()), 0);
  EXPECT_EQ(probe.may_change_entries(dir.path("missing")), ENOENT);
  EXPECT_EQ(probe.may_write(dir.path("missing")), ENOENT);
  // One's own file may keep its owner and take one's own group.
  const uint32_t me = static_cast<uint32_t>(::geteuid());
  EXPECT_EQ(probe.may_give(me, me, probe.group()), 0);
  // A handle number is a descriptor of its own, given back when released.
  int a = -1, b = -1;
  ASSERT_EQ(probe.reserve_handle(a), 0);
  ASSERT_EQ(probe.reserve_handle(b), 0);
  EXPECT_NE(a, b);
  EXPECT_GE(::fcntl(a, F_GETFD), 0);
  probe.release_handle(a);
  probe.release_handle(b);
  EXPECT_EQ(::fcntl(a, F_GETFD), -1);
}

}  // namespace
}  // namespace bultex
