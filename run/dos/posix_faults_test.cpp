// The real seam's error paths that no state of a kernel gives on demand, taken in this process
// with one system call of the table failing: what the file services make of each on a real
// board, whose news directory is behind a link. A page set is published whole or not at all.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "run/dos/posix_disk.h"
#include "run/failure.h"
#include "run/files.h"
#include "testing/calls_for_test.h"
#include "testing/scratch_dir.h"
#include "testing/test_support.h"

namespace bultex {
namespace {

using Calls = posix::SystemCalls;

constexpr const char* kPages[] = {"MAIN.NWS", "MAING.NWS", "MAINC.NWS"};

// A board in a scratch directory, the working directory of the real seam, with the pages of an
// earlier run in its news directory, news -> pages.
class RealBoard {
 public:
  RealBoard() {
    std::filesystem::create_directories(scratch_.path("board/pages"));
    std::filesystem::create_directory_symlink("pages", scratch_.path("board/news"));
    for (const char* page : kPages) {
      std::ofstream(scratch_.path("board/pages/") + page, std::ios::binary) << "old\r\n";
    }
  }
  DriveMap drives() const {
    DriveMap map;
    map.roots[2] = scratch_.path("board");
    return map;
  }
  std::string contents(const std::string& rel) const {
    std::ifstream in(scratch_.path("board/" + rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every page as the earlier run left it, or every page new, and nothing hidden beside them.
  std::optional<std::string> pages() const {
    const std::string first = contents("pages/MAIN.NWS");
    for (const char* page : kPages) {
      if (contents(std::string("pages/") + page) != first) return std::nullopt;
    }
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(scratch_.path("board/pages"))) {
      (void)e;
      ++entries;
    }
    if (entries != std::size(kPages)) return std::nullopt;
    return first;
  }
  CallsForTest& calls() { return calls_; }

 private:
  ScratchDir scratch_{"bultex-faults"};
  CallsForTest calls_{scratch_.path("board")};
};

// The set staged, written, closed and published: the condition of the first step that fails.
int publish_a_set(Disk& disk, const DriveMap& drives) {
  Files files(disk, drives);
  std::array<TextFile, 3> set;
  const int condition = condition_of([&] {
    for (std::size_t i = 0; i < set.size(); ++i) {
      set[i] = files.open_staged(std::string("NEWS\\") + kPages[i]);
      files.write_line(set[i], "new");
    }
    for (TextFile& page : set) files.close(page);
    files.publish(set);
  });
  files.close_all();
  return condition;
}

TEST(PosixFaults, APageSetMeetsWhatOnlyAFaultyKernelGives) {
  struct Case {
    const char* what;
    void (*arm)(CallsForTest&);
    int condition;
    const char* pages;  // what the pages hold afterwards
  };
  const Case cases[] = {
      {"no fault", [](CallsForTest&) {}, 0, "new\r\n"},
      {"EIO from syncing a page", [](CallsForTest& c) { c.fail<&Calls::fsync>(EIO); },
       kDeviceIoError, "old\r\n"},
      {"EIO from syncing the directory, the pages placed",
       [](CallsForTest& c) { c.fail<&Calls::fsync>(EIO, 3); }, kDeviceIoError, "old\r\n"},
      {"ENOMEM from reading the news directory's link",
       [](CallsForTest& c) { c.fail<&Calls::readlinkat>(ENOMEM, 0, -1); }, kOutOfStringSpace,
       "old\r\n"},
      {"ENOSPC from naming an unnamed page",
       [](CallsForTest& c) { c.fail<&Calls::linkat>(ENOSPC, 0, -1); }, kDiskFull, "old\r\n"},
      {"ENOSPC from writing a page", [](CallsForTest& c) { c.fail<&Calls::write>(ENOSPC, 1); },
       kDiskFull, "old\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealBoard board;
    PosixDisk disk({board.drives().roots[2].value()});
    c.arm(board.calls());
    EXPECT_EQ(publish_a_set(disk, board.drives()), c.condition);
    EXPECT_EQ(board.pages(), std::optional<std::string>(c.pages));
  }
  // The interrupted renames were made again, not taken for done.
  RealBoard board;
  PosixDisk disk({board.drives().roots[2].value()});
  board.calls().fail<&Calls::renameat2>(EINTR, 0, 2);
  EXPECT_EQ(publish_a_set(disk, board.drives()), 0);
  EXPECT_TRUE(board.calls().used_up<&Calls::renameat2>());
  EXPECT_GE(board.calls().calls_made<&Calls::renameat2>(), 3 + 2);
}

// A signal may interrupt any call but a lock's wait: the real seam makes it again, and the run
// goes on as if nothing had happened, whichever call it was and however often.
TEST(PosixFaults, EveryInterruptedCallIsMadeAgain) {
  struct Case {
    const char* what;
    void (*arm)(CallsForTest&);
    int (*made)(const CallsForTest&);
  };
#define BULTEX_INTERRUPTED(call)                                                                   \
  Case {                                                                                           \
#call, [](CallsForTest &                                                                       \
              c) { c.interrupt<&Calls::call>(); },                                                 \
                                                [](const CallsForTest&                             \
                                                       c) { return c.calls_made<&Calls::call>(); } \
  }
  const Case cases[] = {
      BULTEX_INTERRUPTED(openat),     BULTEX_INTERRUPTED(openat2),
      BULTEX_INTERRUPTED(fstat),      BULTEX_INTERRUPTED(fstatat),
      BULTEX_INTERRUPTED(readlinkat), BULTEX_INTERRUPTED(renameat2),
      BULTEX_INTERRUPTED(linkat),     BULTEX_INTERRUPTED(unlinkat),
      BULTEX_INTERRUPTED(read),       BULTEX_INTERRUPTED(write),
      BULTEX_INTERRUPTED(fsync),      BULTEX_INTERRUPTED(fchmod),
      BULTEX_INTERRUPTED(fchown),     BULTEX_INTERRUPTED(flock),
      BULTEX_INTERRUPTED(flistxattr), BULTEX_INTERRUPTED(getxattrat),
      BULTEX_INTERRUPTED(ftruncate),
  };
#undef BULTEX_INTERRUPTED
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealBoard board;
    PosixDisk disk({board.drives().roots[2].value()});
    c.arm(board.calls());
    {
      Files files(disk, board.drives());
      // A page written in place, read back, and a search's attributes, besides the set.
      TextFile list = files.open_write("MATCH.$$$");
      files.write_line(list, "MSG00001.001");
      files.close(list);
      EXPECT_EQ(read_all(files, "MATCH.$$$"), "MSG00001.001|");
      EXPECT_EQ(search(files, "NEWS\\*.NWS").size(), std::size(kPages));
      TextFile again = files.open_write("MATCH.$$$");
      files.close(again);
      files.remove_file("MATCH.$$$");
      EXPECT_TRUE(files.lock_working_directory(false));
      files.close_all();
    }
    EXPECT_EQ(publish_a_set(disk, board.drives()), 0);
    EXPECT_EQ(board.pages(), std::optional<std::string>("new\r\n"));
    EXPECT_GT(c.made(board.calls()), 0) << "never made";
  }
}

}  // namespace
}  // namespace bultex
