/*
 * Checks on an in-memory disk that one run at a time locks a working directory, and that waiting
 * for the lock outlasts signals but ends on a requested break.
 */
#include "run/files.h"

#include <gtest/gtest.h>

#include <functional>

#include "run/break_flag.h"
#include "run/failure.h"
#include "testing/memory_disk.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Op = MemoryDisk::Op;
using Names = std::vector<std::string>;

TEST(DirectoryLock, HeldOnceAndWaitedForWithTheBreakInView) {
  MemoryDisk disk("/board");
  Files first(disk, {});
  EXPECT_TRUE(first.lock_working_directory(false));
  EXPECT_TRUE(first.lock_working_directory(false));  // already held
  {
    Files second(disk, {});
    EXPECT_FALSE(second.lock_working_directory(false));
  }

  MemoryDisk other("/board");
  other.hold_lock_elsewhere("/board");
  Files waiting(other, {});
  EXPECT_FALSE(waiting.lock_working_directory(false));
  // No break is requested here, so each EINTR only leads to another try.
  other.fail_next(Op::lock, "/board", EINTR, 3);  // signals while it waits
  EXPECT_TRUE(waiting.lock_working_directory(true));

  MemoryDisk third("/board");
  third.hold_lock_elsewhere("/board");
  third.fail_next(Op::lock, "/board", EINTR, 1);
  Files broken(third, {});
  // Raised before the call, which then blocks this thread.
  set_break_requested(true);
  bool took_break = false;
  try {
    broken.lock_working_directory(true);
  } catch (const BreakRequest&) {
    took_break = true;
  }
  // The flag outlives these objects, so a later test would see it.
  set_break_requested(false);
  EXPECT_TRUE(took_break);
}

}  // namespace
}  // namespace bultex
