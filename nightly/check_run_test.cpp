// A run of the check in the nightly job's own process: its console and end as the night's run
// would give them, a stop or a break during it ending it as they end a run of the program.
#include "nightly/check_run.h"

#include <gtest/gtest.h>

#include <csignal>

#include "run/break_flag.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

struct Probe final : WriteProbe {
  int may_change_entries(const std::string&) override { return 0; }
  int may_write(const std::string&) override { return 0; }
  bool locked_elsewhere(uint64_t, uint64_t) override { return false; }
  int may_give(uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t group() override { return 0; }
  int reserve_handle(int& handle) override {
    handle = next++;
    return 0;
  }
  void release_handle(int) override {}
  int next = 1'000'000;
};

TEST(CheckRun, AStopOrABreakEndsTheRunAsItEndsTheProgram) {
  struct Case {
    int signal;  // the stop that is pending, 0 for a break
    RunEnd end;
    bool printed_break;
  };
  RunEnd stopped;
  stopped.signal = SIGTERM;
  const Case cases[] = {{SIGTERM, stopped, false}, {0, RunEnd{}, true}};
  for (const Case& c : cases) {
    MemoryDisk disk;
    disk.add_file("/board/BULTEX.CFG", "001,MAIN,NEWS\\,^,C1,C2,C3,C4,C5,C6,C7,20\r\n");
    disk.add_file("/board/MSG00001.001", "12-24-26\r\n22:30\r\nHi\r\nBody\r\n");
    disk.add_dir("/board/NEWS");
    Probe probe;
    CheckDisk check(disk, probe);  // the memory disk's host beneath
    if (c.signal != 0) {
      set_stop_signal(c.signal);
    } else {
      set_break_requested(true);
    }
    std::string console;
    const std::optional<RunEnd> end =
        check_run(check, {}, "1", [&](std::string_view bytes) { console += bytes; });
    set_stop_signal(0);
    set_break_requested(false);
    ASSERT_TRUE(end) << c.signal;
    EXPECT_EQ(end->signal, c.end.signal);
    EXPECT_EQ(end->exit_status, c.end.exit_status);
    EXPECT_EQ(console.ends_with("*Break*"), c.printed_break) << console;
    EXPECT_EQ(console.find("Looks like it worked"), std::string::npos);
    EXPECT_TRUE(disk.change_lines().empty());
  }
}

}  // namespace
}  // namespace bultex
