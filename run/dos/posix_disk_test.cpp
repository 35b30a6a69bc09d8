// The real seam on a real temporary directory, where it differs from the in-memory one: the
// directories it keeps open, FIFOs, locks, and what it does with few descriptors left. The rules
// on planted links are in disk_contract_test.cpp, on both disks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "run/dos/posix_disk.h"
#include "run/dos/protected_walk.h"
#include "testing/scratch_dir.h"

namespace bultex {
namespace {

// The sanitizers' runtime opens files of its own, which a test that leaves one handle free
// cannot allow for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr uid_t kNobody = 65534;

class TempDir : public ScratchDir {
 public:
  TempDir() : ScratchDir("bultex-posix") {}
  void file(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  std::string contents(const std::string& rel) const {
    std::ifstream in(path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

std::string read_all(Disk& disk, int handle) {
  std::string out;
  char buffer[256];
  for (long n; (n = disk.read(handle, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

int open_descriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Runs body in a child process with standard input, output and error, and descriptor 3 for its
// answer, open, and no other descriptor; body's answer is what went wrong ("" if nothing).
std::string in_child(const std::function<std::string()>& body) {
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(answer[1], 3);
    for (int fd = 4; fd < 1024; ++fd) ::close(fd);
    const std::string wrong = body();
    const ssize_t ignored = ::write(3, wrong.data(), wrong.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string wrong;
  char buffer[512];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
    wrong.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) wrong += " (the child did not end well)";
  return wrong;
}

std::string expect(const char* what, int want, int got) {
  if (want == got) return {};
  return std::string(what) + ": expected " + std::to_string(want) + ", got " + std::to_string(got) +
         "; ";
}

// The first walk keeps the directory it reached; a link put in its place afterwards, by anybody,
// is not followed by that walker: the kept descriptor still names the directory that was there.
TEST(PosixDisk, ADirectorySwappedForALinkAfterTheFirstWalkIsNotFollowed) {
  TempDir t;
  t.file("shared/sub/item.txt", "real");
  t.file("elsewhere/item.txt", "planted");
  ASSERT_EQ(::chmod(t.path("shared").c_str(), 01777), 0);
  PosixDisk disk;
  HostStat st;
  ASSERT_EQ(disk.stat(t.path("shared/sub/item.txt"), st), 0);

  std::filesystem::rename(t.path("shared/sub"), t.path("shared/moved"));
  std::filesystem::create_symlink("../elsewhere", t.path("shared/sub"));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::lchown(t.path("shared/sub").c_str(), kNobody, kNobody), 0);
  }

  int h = -1;
  ASSERT_EQ(disk.open(t.path("shared/sub/item.txt"), HostOpen::read, h), 0);
  EXPECT_EQ(read_all(disk, h), "real");
  disk.close(h);
  ASSERT_EQ(disk.open(t.path("shared/sub/item.txt"), HostOpen::write_truncate, h), 0);
  EXPECT_EQ(disk.write(h, "new", 3), 3);
  disk.close(h);
  EXPECT_EQ(t.contents("shared/moved/item.txt"), "new");
  EXPECT_EQ(t.contents("elsewhere/item.txt"), "planted");

  // A fresh walker meets the link: a stranger's is refused, the running user's followed.
  PosixDisk fresh;
  if (root) {
    EXPECT_EQ(fresh.open(t.path("shared/sub/item.txt"), HostOpen::read, h), EACCES);
  } else {
    ASSERT_EQ(fresh.open(t.path("shared/sub/item.txt"), HostOpen::read, h), 0);
    EXPECT_EQ(read_all(fresh, h), "planted");
    fresh.close(h);
  }
}

TEST(PosixDisk, KeepsAFewHundredDirectoriesOpenAtMostAndClosesThemAtTheEnd) {
  TempDir t;
  constexpr int kDirs = 400;
  for (int i = 0; i < kDirs; ++i) t.file("d" + std::to_string(i) + "/f", "");
  const int before = open_descriptors();
  {
    PosixDisk disk;
    HostStat st;
    for (int i = 0; i < kDirs; ++i) {
      ASSERT_EQ(disk.stat(t.path("d" + std::to_string(i) + "/f"), st), 0) << i;
    }
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::size_t kept = ProtectedWalk::kept_for(
        limit.rlim_cur == RLIM_INFINITY ? ProtectedWalk::kMostKept * 4
                                        : static_cast<std::size_t>(limit.rlim_cur));
    ASSERT_GT(kept, 0u) << "a descriptor limit of " << limit.rlim_cur << " keeps none";
    EXPECT_LE(open_descriptors(), before + static_cast<int>(kept));
    EXPECT_GT(open_descriptors(), before);  // it does keep some: the item loop needs them
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(PosixDisk, AFifoWithAWriterThatWritesNothingNeverBlocksARead) {
  TempDir t;
  ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0666), 0);
  const int writer = ::open(t.path("pipe").c_str(), O_RDWR | O_CLOEXEC);  // no wait for a reader
  ASSERT_GE(writer, 0);
  PosixDisk disk;
  int h = -1;
  ASSERT_EQ(disk.open(t.path("pipe"), HostOpen::read, h), 0);
  ASSERT_NE(::fcntl(h, F_GETFL) & O_NONBLOCK, 0);  // else the read below would wait for ever
  char buffer[8];
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), -EAGAIN);
  disk.close(h);
  ::close(writer);
}

// flock needs a descriptor opened for reading, which a directory of mode 311 does not give the
// user who may only enter it: the run then goes without a lock.
TEST(PosixDisk, ADirectoryThatCanBeEnteredButNotListedGivesNoLock) {
  TempDir t;
  t.file("board/MSG00001.001", "item");
  ASSERT_EQ(::chmod(t.path("").c_str(), 0711), 0);
  ASSERT_EQ(::chmod(t.path("board").c_str(), 0311), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(t.path("board").c_str(), kNobody, kNobody), 0);
  }
  const std::string board = t.path("board");
  const std::string wrong = in_child([&] {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return std::string("setuid");
    PosixDisk disk;
    int h = -1;
    std::string names;
    std::vector<EntryKind> kinds;
    HostStat st;
    return expect("lock", ENOLCK, disk.lock(board, false, h)) +
           expect("list", EACCES, disk.list(board, names, kinds)) +
           expect("stat of an item", 0, disk.stat(board + "/MSG00001.001", st));
  });
  EXPECT_EQ(wrong, "");
}

// The kept directories never take a handle the program would have had: with one descriptor
// left, a file on a path without links opens as it would without the walk. A path with a link
// would need a descriptor to judge the link by, and gets EMFILE (Too many files).
TEST(PosixDisk, WithOneHandleLeftAFileOnAPathWithoutLinksStillOpens) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs handles of its own";
  TempDir t;
  t.file("board/a.txt", "abc");
  t.file("board/old.txt", "old");
  std::filesystem::create_symlink("a.txt", t.path("board/link"));
  std::filesystem::create_directory(t.path("board/sub"));
  const std::string wrong = in_child([&] {
    std::string found;
    PosixDisk disk;
    HostStat st;
    found += expect("stat before the limit", 0, disk.stat(t.path("board/sub/../a.txt"), st));
    const rlimit one_left{5, 5};  // 0, 1, 2 and the answer are open: 4 is the one left
    if (::setrlimit(RLIMIT_NOFILE, &one_left) != 0) return std::string("setrlimit");
    int h = -1;
    for (const char* name : {"board/a.txt", "board/sub/../a.txt"}) {
      found += expect(name, 0, disk.open(t.path(name), HostOpen::read, h));
      if (h >= 0 && read_all(disk, h) != "abc") found += "read; ";
      disk.close(h);
    }
    found += expect("write in place", 0,
                    disk.open(t.path("board/old.txt"), HostOpen::write_truncate, h));
    disk.close(h);
    found += expect("new file", 0, disk.open(t.path("board/new.txt"), HostOpen::write_truncate, h));
    disk.close(h);
    found +=
        expect("temporary", 0, disk.open(t.path("board/x.tmp"), HostOpen::create_exclusive, h));
    disk.close(h);
    found += expect("rename", 0, disk.rename(t.path("board/x.tmp"), t.path("board/y")));
    found += expect("exchange", 0, disk.exchange(t.path("board/y"), t.path("board/a.txt")));
    found += expect("unlink", 0, disk.unlink(t.path("board/y")));
    std::string names;
    std::vector<EntryKind> kinds;
    found += expect("list", 0, disk.list(t.path("board"), names, kinds));
    found += expect("lock", 0, disk.lock(t.path("board"), false, h));
    disk.release_lock(h);
    found += expect("through a link", EMFILE, disk.open(t.path("board/link"), HostOpen::read, h));
    return found;
  });
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(t.contents("board/old.txt"), "");
  EXPECT_EQ(t.contents("board/a.txt"), "");  // the temporary, swapped in
  EXPECT_TRUE(std::filesystem::exists(t.path("board/new.txt")));
  EXPECT_FALSE(std::filesystem::exists(t.path("board/y")));
}

}  // namespace
}  // namespace bultex
