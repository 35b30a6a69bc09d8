// The real seam on a real temporary directory, where it differs from the in-memory one: the
// start places it keeps open, FIFOs, locks, what it does with few descriptors left and on a
// kernel without openat2 (its refusals given by the table of system calls). The rules on
// planted links are in disk_contract_test.cpp, on both disks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/dos/path_resolver.h"
#include "run/dos/posix_disk.h"
#include "testing/calls_for_test.h"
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

// Puts the directory at rel aside and a link to ../elsewhere in its place, the link a
// stranger's where the tests run as root.
void swap_for_a_link(const TempDir& t, const std::string& rel) {
  std::filesystem::rename(t.path(rel), t.path(rel + "-moved"));
  std::filesystem::create_symlink("elsewhere", t.path(rel));
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(t.path(rel).c_str(), kNobody, kNobody), 0);
  }
}

// A start place is kept from the first: a link put in its place afterwards, by anybody, is not
// followed, the kept descriptor still names the directory that was there.
TEST(PosixDisk, AStartPlaceSwappedForALinkIsNotFollowed) {
  TempDir t;
  t.file("shared/drive/item.txt", "real");
  t.file("shared/elsewhere/item.txt", "planted");
  ASSERT_EQ(::chmod(t.path("shared").c_str(), 01777), 0);
  PosixDisk disk({t.path("shared/drive")});
  swap_for_a_link(t, "shared/drive");

  int h = -1;
  ASSERT_EQ(disk.open(t.path("shared/drive/item.txt"), HostOpen::read, h), 0);
  EXPECT_EQ(read_all(disk, h), "real");
  disk.close(h);
  ASSERT_EQ(disk.open(t.path("shared/drive/item.txt"), HostOpen::write_truncate, h), 0);
  EXPECT_EQ(disk.write(h, "new", 3), 3);
  disk.close(h);
  EXPECT_EQ(t.contents("shared/drive-moved/item.txt"), "new");
  EXPECT_EQ(t.contents("shared/elsewhere/item.txt"), "planted");
}

// A directory the run works in is held from the first: one it listed, and one it reached
// through a link (the news directory behind one), swapped for a link afterwards, by anybody, are
// not followed; their held descriptors still name the directories that were there. Every other
// name below the start places is judged afresh at each call: a directory the run only passed
// through is the link now, refused when a stranger planted it, followed when it is the running
// user's.
TEST(PosixDisk, ADirectorySwappedForALinkAfterTheRunWorkedInItIsNotFollowed) {
  TempDir t;
  for (const char* dir : {"listed", "behind", "passed"}) {
    t.file(std::string("shared/") + dir + "/item.txt", "real");
  }
  t.file("shared/elsewhere/item.txt", "planted");
  std::filesystem::create_symlink("behind", t.path("shared/link"));
  ASSERT_EQ(::chmod(t.path("shared").c_str(), 01777), 0);
  PosixDisk disk({t.path("")});
  std::string names;
  std::vector<EntryKind> kinds;
  ASSERT_EQ(disk.list(t.path("shared/listed"), names, kinds), 0);
  HostStat st;
  ASSERT_EQ(disk.stat(t.path("shared/link"), st), 0);
  ASSERT_EQ(disk.stat(t.path("shared/passed/item.txt"), st), 0);
  swap_for_a_link(t, "shared/listed");
  ASSERT_EQ(::unlink(t.path("shared/link").c_str()), 0);
  std::filesystem::create_symlink("elsewhere", t.path("shared/link"));
  swap_for_a_link(t, "shared/passed");

  int h = -1;
  for (const char* held : {"shared/listed/item.txt", "shared/link/item.txt"}) {
    ASSERT_EQ(disk.open(t.path(held), HostOpen::read, h), 0) << held;
    EXPECT_EQ(read_all(disk, h), "real") << held;
    disk.close(h);
  }
  ASSERT_EQ(disk.open(t.path("shared/listed/item.txt"), HostOpen::write_truncate, h), 0);
  EXPECT_EQ(disk.write(h, "new", 3), 3);
  disk.close(h);
  EXPECT_EQ(t.contents("shared/listed-moved/item.txt"), "new");
  EXPECT_EQ(t.contents("shared/elsewhere/item.txt"), "planted");
  if (::geteuid() == 0) {
    EXPECT_EQ(disk.open(t.path("shared/passed/item.txt"), HostOpen::read, h), EACCES);
  } else {
    ASSERT_EQ(disk.open(t.path("shared/passed/item.txt"), HostOpen::read, h), 0);
    EXPECT_EQ(read_all(disk, h), "planted");
    disk.close(h);
  }
}

// Two relative paths, the second below the first: each is resolved, the first's directory is not
// taken for the second's.
TEST(PosixDisk, ARenameIntoWhatTheFirstNameNamesIsNotARenameBesideIt) {
  TempDir t;
  t.file("x", "a file");
  EXPECT_EQ(in_child([&]() -> std::string {
              if (::chdir(t.root().c_str()) != 0) return "no chdir";
              PosixDisk disk;
              return expect("rename", ENOTDIR, disk.rename("x", "x/y")) +
                     expect("link", ENOTDIR, disk.link("x", "x/y"));
            }),
            "");
  EXPECT_EQ(t.contents("x"), "a file");
  EXPECT_FALSE(std::filesystem::exists(t.path("y")));
}

// Between calls the seam holds one handle for the working directory and one for each drive root
// it was given (two roots here, one of them a link), however many directories its calls pass
// through, and none once it is gone; none at all in a process that may have fewer than 64
// handles. Of the directories it works in it holds kMostHeld at most.
TEST(PosixDisk, HoldsOneHandleForEachStartPlaceBetweenCallsAndNoneAfterwards) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, 64u) << "too few handles to keep the start places";
  TempDir t;
  constexpr int kDirs = 400;
  for (int i = 0; i < kDirs; ++i) t.file("d" + std::to_string(i) + "/f", "");
  std::filesystem::create_symlink("d0", t.path("via"));
  const int before = open_descriptors();
  {
    PosixDisk disk({t.path(""), t.path("via")});
    EXPECT_EQ(open_descriptors(), before + 3);
    HostStat st;
    int h = -1;
    for (int i = 0; i < kDirs; ++i) {
      const std::string dir = t.path("d" + std::to_string(i));
      ASSERT_EQ(disk.stat(dir + "/f", st), 0) << i;
      ASSERT_EQ(disk.open(dir + "/f", HostOpen::read, h), 0) << i;
      disk.close(h);
      ASSERT_EQ(disk.stat(t.path("via/../d" + std::to_string(i) + "/f"), st), 0) << i;
    }
    EXPECT_EQ(open_descriptors(), before + 3);
    std::string names;
    std::vector<EntryKind> kinds;
    for (int i = 0; i < kDirs; ++i) {
      ASSERT_EQ(disk.list(t.path("d" + std::to_string(i)), names, kinds), 0) << i;
    }
    EXPECT_EQ(open_descriptors(), before + 3 + static_cast<int>(PathResolver::kMostHeld));
  }
  EXPECT_EQ(open_descriptors(), before);
  const std::string wrong = in_child([&] {
    const int at_start = open_descriptors();
    const rlimit few{63, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("setrlimit");
    PosixDisk disk({t.path("")});
    std::string names;
    std::vector<EntryKind> kinds;
    std::string found = expect("list", 0, disk.list(t.path("d0"), names, kinds));
    return found + expect("handles kept under a limit of 63", at_start, open_descriptors());
  });
  EXPECT_EQ(wrong, "");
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

// A lock file needs no listing of its directory: one that may be entered and written but not
// listed (mode 311) still gets its lock file, made and locked.
TEST(PosixDisk, ADirectoryThatCanBeEnteredButNotListedStillGetsItsLockFile) {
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
    bool made = false;
    std::string found = expect("lock file", 0, disk.open_lock_file(board + "/.lock", h, made));
    if (!made) found += "not made; ";
    found += expect("lock", 0, disk.try_lock(h));
    disk.close(h);
    return found + expect("list", EACCES, disk.list(board, names, kinds)) +
           expect("stat of an item", 0, disk.stat(board + "/MSG00001.001", st));
  });
  EXPECT_EQ(wrong, "");
}

// The start places never take a handle the program would have had: with one descriptor left, a
// file on a path without links opens as it would without them (they are closed, and none is
// kept from then on). A path with a link would need a descriptor to judge the link by, and gets
// EMFILE (Too many files).
TEST(PosixDisk, WithOneHandleLeftAFileOnAPathWithoutLinksStillOpens) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs handles of its own";
  TempDir t;
  t.file("board/a.txt", "abc");
  t.file("board/old.txt", "old");
  std::filesystem::create_symlink("a.txt", t.path("board/link"));
  std::filesystem::create_directory(t.path("board/sub"));
  const std::string wrong = in_child([&] {
    std::string found;
    PosixDisk disk({t.path("board")});  // the working directory and the board are kept
    HostStat st;
    found += expect("stat before the limit", 0, disk.stat(t.path("board/sub/../a.txt"), st));
    // 0, 1, 2, the answer and the two start places are open: with them closed, 4 is the one left.
    const rlimit one_left{5, 5};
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
    bool made = false;
    found += expect("lock file", 0, disk.open_lock_file(t.path("board/.lock"), h, made));
    found += expect("lock", 0, disk.try_lock(h));
    disk.close(h);
    found += expect("lock file again", 0, disk.open_lock_file(t.path("board/.lock"), h, made));
    if (made) found += "made twice; ";
    disk.close(h);
    found += expect("through a link", EMFILE, disk.open(t.path("board/link"), HostOpen::read, h));
    return found;
  });
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(t.contents("board/old.txt"), "");
  EXPECT_EQ(t.contents("board/a.txt"), "");  // the temporary, swapped in
  EXPECT_TRUE(std::filesystem::exists(t.path("board/new.txt")));
  EXPECT_FALSE(std::filesystem::exists(t.path("board/y")));
}

// Where openat2 is refused (from the start, or first in the middle of a run) every path goes by
// the judging walk, with the same results: files open, are written and renamed, and links are
// followed or refused by the sticky-directory rules and, for a root run, by the owner of a link's
// directory and its target.
TEST(PosixDisk, WithoutOpenat2EveryPathIsWalkedByTheSameRules) {
  TempDir t;
  t.file("board/a.txt", "abc");
  t.file("pages/page.txt", "page");
  t.file("pages/theirs.txt", "theirs");
  struct Case {
    const char* what;  // whose link, where
    uint32_t dir_owner;
    uint32_t mode;
    uint32_t owner;
    int want;
  };
  const uint32_t me = ::geteuid();
  std::vector<Case> cases = {{"the runner's, sticky, all write", me, 01777, me, 0}};
  if (me == 0) {
    cases.insert(cases.end(),
                 {
                     {"the dir owner's, sticky, all write", kNobody, 01777, kNobody, 0},
                     {"the dir owner's, to root's file", kNobody, 00755, kNobody, EACCES},
                     {"a stranger's, sticky, all write", me, 01777, kNobody, EACCES},
                     {"a stranger's, sticky, group write", me, 01770, kNobody, EACCES},
                     {"a stranger's, sticky, owner write only", me, 01755, kNobody, 0},
                     {"a stranger's, not sticky, all write", me, 00777, kNobody, EACCES},
                     {"a stranger's, not sticky, group write", me, 02775, kNobody, EACCES},
                     {"a stranger's, owner write only", me, 00755, kNobody, 0},
                 });
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string dir = t.path("case" + std::to_string(i));
    std::filesystem::create_directory(dir);
    // In a directory of the other user's the link leads to a file of that user's, but for the
    // one case where it leads to root's.
    const bool theirs = cases[i].dir_owner != me && cases[i].want == 0;
    std::filesystem::create_symlink(theirs ? "../pages/theirs.txt" : "../pages/page.txt",
                                    dir + "/link");
    ASSERT_EQ(::lchown((dir + "/link").c_str(), cases[i].owner, cases[i].owner), 0);
    ASSERT_EQ(::chown(dir.c_str(), cases[i].dir_owner, cases[i].dir_owner), 0);
    ASSERT_EQ(::chmod(dir.c_str(), cases[i].mode), 0);
  }
  if (me == 0) {
    ASSERT_EQ(::chown(t.path("pages/theirs.txt").c_str(), kNobody, kNobody), 0);
  }
  // A filter's EPERM from the very first call (the start places opened by the walk) is told
  // from a refusal of that one call, as is one that comes first in the middle of a run.
  struct Refusal {
    const char* what;
    int err;
    bool from_start;
  };
  for (const Refusal refusal : {Refusal{"ENOSYS from the start", ENOSYS, true},
                                Refusal{"EPERM from the start", EPERM, true},
                                Refusal{"EPERM in the middle of a run", EPERM, false}}) {
    SCOPED_TRACE(refusal.what);
    const std::string wrong = in_child([&] {
      // As a kernel without openat2 (ENOSYS) or a system-call filter that does not know it
      // (EPERM) refuses it.
      CallsForTest calls;
      std::string found;
      if (refusal.from_start) calls.fail<&posix::SystemCalls::openat2>(refusal.err, 0, -1);
      PosixDisk disk({t.path("board")});
      HostStat st;
      found += expect("stat", 0, disk.stat(t.path("board/a.txt"), st));
      if (!refusal.from_start) calls.fail<&posix::SystemCalls::openat2>(refusal.err, 0, -1);
      int h = -1;
      found += expect("read", 0, disk.open(t.path("board/a.txt"), HostOpen::read, h));
      if (h >= 0 && read_all(disk, h) != "abc") found += "read; ";
      disk.close(h);
      found += expect("new file", 0, disk.open(t.path("board/n.txt"), HostOpen::write_truncate, h));
      disk.close(h);
      found += expect("rename", 0, disk.rename(t.path("board/n.txt"), t.path("board/m.txt")));
      std::string names;
      std::vector<EntryKind> kinds;
      found += expect("list", 0, disk.list(t.path("board"), names, kinds));
      bool made = false;
      found += expect("lock file", 0, disk.open_lock_file(t.path("board/.lock"), h, made));
      disk.close(h);
      found += expect("lock file again", 0, disk.open_lock_file(t.path("board/.lock"), h, made));
      if (made) found += "made twice; ";
      disk.close(h);
      found += expect("lock file removed", 0, disk.unlink(t.path("board/.lock")));
      found += expect("unlink", 0, disk.unlink(t.path("board/m.txt")));
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string link = t.path("case" + std::to_string(i) + "/link");
        found += expect(cases[i].what, cases[i].want, disk.stat(link, st));
        const int opened = disk.open(link, HostOpen::read, h);
        found += expect(cases[i].what, cases[i].want, opened);
        if (opened == 0) disk.close(h);
      }
      return found;
    });
    EXPECT_EQ(wrong, "");
  }
  EXPECT_FALSE(std::filesystem::exists(t.path("board/m.txt")));
}

// An account of this host that is a member of a group other than its own and root's, with that
// group: what shows whether a root run keeps an account's other groups. None on a bare host.
std::optional<std::pair<uid_t, gid_t>> account_with_another_group() {
  std::optional<std::pair<uid_t, gid_t>> found;
  ::setgrent();
  while (const group* g = ::getgrent()) {
    for (char** member = g->gr_mem; member && *member && !found; ++member) {
      const passwd* pw = ::getpwnam(*member);
      if (pw && pw->pw_uid != 0 && g->gr_gid != 0 && g->gr_gid != pw->pw_gid)
        found.emplace(pw->pw_uid, g->gr_gid);
    }
    if (found) break;
  }
  ::endgrent();
  return found;
}

// Giving up root is for good: all three user ids, the account's group and its other groups (or,
// where the user has no account, the directory's group unless that is root's or a system
// group, for which nogroup), never group 0, and no way back.
TEST(PosixDisk, GivingUpRootIsForGood) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    uid_t user;
    gid_t group;       // the directory's
    gid_t want_group;  // the account's own, or the directory's without an account
    gid_t also = 0;    // another group the run must have besides (0: none)
  };
  std::vector<Case> cases = {{kNobody, 4343, kNobody},
                             {4242, 4343, 4343},  // 4242: no account
                             {4242, 0, 65534},
                             {4242, 100, 65534}};
  if (const auto member = account_with_another_group()) {
    const passwd* pw = ::getpwuid(member->first);
    cases.push_back({member->first, 4343, pw->pw_gid, member->second});
  }
  for (const Case& c : cases) {
    const std::string wrong = in_child([&] {
      PosixDisk disk;
      std::string found = expect("become_user", 0, disk.become_user(c.user, c.group));
      uid_t r = 0, e = 0, saved = 0;
      gid_t gr = 0, ge = 0, gsaved = 0;
      ::getresuid(&r, &e, &saved);
      ::getresgid(&gr, &ge, &gsaved);
      if (r != c.user || e != c.user || saved != c.user) found += "user ids; ";
      if (gr != c.want_group || ge != c.want_group || gsaved != c.want_group) found += "groups; ";
      gid_t groups[64];
      const int n = ::getgroups(64, groups);
      const std::vector<gid_t> got(groups, groups + std::max(n, 0));
      if (std::find(got.begin(), got.end(), c.want_group) == got.end())
        found += "its own group not among its groups; ";
      if (std::find(got.begin(), got.end(), gid_t{0}) != got.end()) found += "root's group; ";
      if (c.also != 0 && std::find(got.begin(), got.end(), c.also) == got.end())
        found += "the account's other group lost; ";
      if (c.also == 0 && n != 1) found += "supplementary groups; ";
      if (disk.user() != c.user) found += "user(); ";
      if (::setuid(0) == 0) found += "root again; ";
      return found + expect("again", EPERM, disk.become_user(c.user, c.group));
    });
    EXPECT_EQ(wrong, "") << c.user << " in a directory of group " << c.group;
  }
}

}  // namespace
}  // namespace bultex
