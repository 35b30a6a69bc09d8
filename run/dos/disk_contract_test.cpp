// The same cases against the real disk (in a temporary directory under /tmp) and against the
// in-memory one, so that the fake the stage tests run on cannot drift from Linux. Only what
// Linux fixes is compared: directory order is the host's, so listings are compared as sets.
#include <gtest/gtest.h>

#include "testing/test_support.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "run/dos/posix_disk.h"
#include "run/dos/staged_names.h"
#include "run/failure.h"
#include "run/files.h"
#include "testing/byte_views.h"
#include "testing/calls_for_test.h"
#include "testing/memory_disk.h"
#include "testing/scratch_dir.h"

namespace bultex {
namespace {

using Names = std::vector<std::string>;

// Serves as user id and group id alike: the cases give files to kNobody in both roles, and
// as_nobody takes it for both.
constexpr uint32_t kNobody = 65534;  // the other user, where the tests run as root

// Taken by value, so the caller's list keeps its own order. HostCallsBehaveAlike relies on that
// when it pairs the unsorted names with their kinds.
Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A tree built the same way on either disk; paths are relative to its root. The board (the
// working directory) is "board"; drive C is the root.
class Tree {
 public:
  // Backend::make hands out a unique_ptr to Tree, so the concrete tree is destroyed through this
  // base; without a virtual destructor its members would not be torn down properly.
  virtual ~Tree() = default;
  virtual Disk& disk() = 0;
  virtual const std::string& root() const = 0;
  virtual void dir(const std::string& rel) = 0;
  // The cases pass paths such as "news/main.nws" without making "news" first, so an implementation
  // must create missing parent directories. The same goes for link and fifo.
  virtual void file(const std::string& rel, const std::string& bytes) = 0;
  // The target is kept as written and need not exist. A relative one counts from the link's own
  // directory: "../pub/page.nws" in "board" leads to "pub/page.nws" under the root.
  virtual void link(const std::string& rel, const std::string& target) = 0;
  virtual void fifo(const std::string& rel) = 0;
  // The cases expect refusals from the missing owner-write bit even in a root run, where the
  // kernel by itself would let a 0444 file be written.
  virtual void read_only(const std::string& rel) = 0;
  virtual void mode(const std::string& rel, uint32_t mode) = 0;
  virtual void own(const std::string& rel, uint32_t uid, uint32_t gid) = 0;  // a link's own
  virtual uint32_t user() const = 0;                                         // the running user
  virtual uint32_t group() const = 0;                                        // and group
  // Whether files can be given to another user (kNobody) here: the real disk needs root.
  virtual bool two_users() const = 0;
  // The results of calls made on the disk by kNobody instead of the running user (where
  // two_users()): the real disk's in a child process that has become that user.
  virtual std::vector<int> as_nobody(const std::function<std::vector<int>(Disk&)>& calls) = 0;
  // False where the host keeps no user attributes.
  virtual bool dos_attributes(const std::string& rel, const std::string& value) = 0;
  // An empty file gives an empty string and a missing one nullopt. The cases depend on the
  // difference, for example to tell a truncated file from a removed one.
  virtual std::optional<std::string> contents(const std::string& rel) = 0;
  virtual Names entries(const std::string& rel) = 0;  // sorted

  // An empty rel gives the root with a slash after it, which is how a case changes the mode of the
  // root itself.
  std::string path(const std::string& rel) const { return root() + "/" + rel; }
  DriveMap drives() const {
    DriveMap map;
    // Index 2 is drive C, with A at 0. The other slots stay as DriveMap makes them, which is why
    // opening "X:\A" is expected to end in kDeviceUnavailable.
    map.roots[2] = root();
    return map;
  }
};

class PosixTree final : public Tree {
 public:
  PosixTree() {
    dir("board");
    disk_ = std::make_unique<PosixDisk>();
  }
  Disk& disk() override { return *disk_; }
  const std::string& root() const override { return scratch_.root(); }
  void dir(const std::string& rel) override { std::filesystem::create_directories(path(rel)); }
  void file(const std::string& rel, const std::string& bytes) override {
    parent(rel);
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  void link(const std::string& rel, const std::string& target) override {
    parent(rel);
    std::filesystem::create_symlink(target, path(rel));
  }
  void fifo(const std::string& rel) override {
    parent(rel);
    ASSERT_EQ(::mkfifo(path(rel).c_str(), 0666), 0);
  }
  void read_only(const std::string& rel) override {
    ASSERT_EQ(::chmod(path(rel).c_str(), 0444), 0);
  }
  void mode(const std::string& rel, uint32_t mode) override {
    ASSERT_EQ(::chmod(path(rel).c_str(), mode), 0);
  }
  void own(const std::string& rel, uint32_t uid, uint32_t gid) override {
    ASSERT_EQ(::lchown(path(rel).c_str(), uid, gid), 0) << rel;
  }
  uint32_t user() const override { return ::geteuid(); }
  uint32_t group() const override { return ::getegid(); }
  bool two_users() const override { return ::geteuid() == 0; }
  std::vector<int> as_nobody(const std::function<std::vector<int>(Disk&)>& calls) override {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(1);
      }
      PosixDisk as_them;
      const std::vector<int> results = calls(as_them);
      const auto bytes = static_cast<ssize_t>(results.size() * sizeof(int));
      ::_exit(::write(pipe_ends[1], results.data(), static_cast<std::size_t>(bytes)) == bytes ? 0
                                                                                              : 1);
    }
    ::close(pipe_ends[1]);
    std::vector<int> results;
    int value = 0;
    while (::read(pipe_ends[0], &value, sizeof value) == sizeof value) results.push_back(value);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return results;
  }
  bool dos_attributes(const std::string& rel, const std::string& value) override {
    return ::setxattr(path(rel).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
  }
  std::optional<std::string> contents(const std::string& rel) override {
    std::ifstream in(path(rel), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Names entries(const std::string& rel) override {
    Names names;
    for (const auto& e : std::filesystem::directory_iterator(path(rel))) {
      names.push_back(e.path().filename().string());
    }
    return sorted(names);
  }

 private:
  void parent(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
  }
  ScratchDir scratch_{"bultex-contract"};
  CallsForTest calls_{path("board")};  // the real seam, its working directory the board
  std::unique_ptr<PosixDisk> disk_;
};

class MemoryTree final : public Tree {
 public:
  MemoryTree() : disk_(root_ + "/board") {}
  Disk& disk() override { return disk_; }
  const std::string& root() const override { return root_; }
  void dir(const std::string& rel) override { disk_.add_dir(path(rel)); }
  void file(const std::string& rel, const std::string& bytes) override {
    disk_.add_file(path(rel), bytes);
  }
  void link(const std::string& rel, const std::string& target) override {
    disk_.add_symlink(path(rel), target);
  }
  void fifo(const std::string& rel) override { disk_.add_fifo(path(rel)); }
  void read_only(const std::string& rel) override { disk_.set_owner_write(path(rel), false); }
  void mode(const std::string& rel, uint32_t mode) override { disk_.set_mode(path(rel), mode); }
  void own(const std::string& rel, uint32_t uid, uint32_t gid) override {
    disk_.set_owner(path(rel), uid, gid);
  }
  // The fake stands for a root run. The cases that need a second user therefore run here even when
  // the tests themselves run as an ordinary user and the real disk skips them.
  uint32_t user() const override { return 0; }
  uint32_t group() const override { return 0; }
  bool two_users() const override { return true; }
  std::vector<int> as_nobody(const std::function<std::vector<int>(Disk&)>& calls) override {
    // The same disk answers for both users, so anything the calls change stays, as it would on the
    // host. The user must be 0 again before returning, since user() reports 0 and the rest of the
    // case counts on it.
    disk_.set_running_user(kNobody);
    std::vector<int> results = calls(disk_);
    disk_.set_running_user(0);
    return results;
  }
  bool dos_attributes(const std::string& rel, const std::string& value) override {
    disk_.set_dos_attributes(path(rel), value);
    // The fake takes any attribute, so the branches that need attributes run here whatever the
    // host's file system can do.
    return true;
  }
  std::optional<std::string> contents(const std::string& rel) override {
    HostStat st;
    // The kind is checked first so that a missing entry gives nullopt, as on the real tree. stat
    // follows links, so a link to a regular file passes.
    if (disk_.stat(path(rel), st) != 0 || st.kind != HostKind::regular) return std::nullopt;
    return disk_.contents(path(rel));
  }
  Names entries(const std::string& rel) override { return sorted(disk_.names(path(rel))); }

 private:
  // Must stay above disk_: the constructor builds disk_ from root_, and members are initialised in
  // the order they are declared. The path is a name inside the fake and need not exist on the
  // host.
  std::string root_ = "/tmp/contract";
  MemoryDisk disk_;
};

// Holds a way to make a tree and not a tree, because parameters are created when the tests are
// registered while each test needs a fresh disk. The name also ends up in the test's name, so it
// has to be unique and made of letters, digits or underscores.
struct Backend {
  const char* name;
  std::function<std::unique_ptr<Tree>()> make;
};

// Test names and listings show the backend's name, not the bytes of the parameter.
void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

class DiskContract : public testing::TestWithParam<Backend> {
 protected:
  // gtest builds a new fixture for each test, so no case sees files that another one left.
  void SetUp() override { tree = GetParam().make(); }
  std::unique_ptr<Tree> tree;
};

// The seam itself: the errno values and effects the services rely on.
TEST_P(DiskContract, HostCallsBehaveAlike) {
  Tree& t = *tree;
  Disk& disk = t.disk();
  t.file("board/a.txt", "abc");
  t.file("board/ro.txt", "");
  t.read_only("board/ro.txt");
  t.link("board/to_a", "a.txt");
  t.link("board/dangling", "nowhere/x.txt");
  t.link("board/dangling_here", "made.txt");
  t.link("board/loop", "round");
  t.link("board/round", t.path("board/loop"));  // an absolute link starts again at the root
  t.fifo("board/pipe");
  t.dir("board/sub");

  HostStat st;
  EXPECT_EQ(disk.stat(t.path("board/missing"), st), ENOENT);
  EXPECT_EQ(disk.stat(t.path("board/loop"), st), ELOOP);
  EXPECT_EQ(disk.stat(t.path("board/loop/x"), st), ELOOP);
  EXPECT_EQ(disk.stat(t.path("board/a.txt/x"), st), ENOTDIR);
  EXPECT_EQ(disk.stat(t.path("board/dangling"), st), ENOENT);
  ASSERT_EQ(disk.stat(t.path("board/to_a"), st), 0);
  EXPECT_EQ(st.kind, HostKind::regular);
  HostStat direct;
  ASSERT_EQ(disk.stat(t.path("board/a.txt"), direct), 0);
  EXPECT_EQ(std::make_pair(st.device, st.inode), std::make_pair(direct.device, direct.inode));
  EXPECT_TRUE(direct.owner_write);
  ASSERT_EQ(disk.stat(t.path("board/ro.txt"), st), 0);
  EXPECT_FALSE(st.owner_write);
  ASSERT_EQ(disk.stat(t.path("board/pipe"), st), 0);
  EXPECT_EQ(st.kind, HostKind::other);
  ASSERT_EQ(disk.stat(t.path("board/sub"), st), 0);
  EXPECT_EQ(st.kind, HostKind::directory);

  // Directory stamps and the clock in one unit: a directory just made changed a moment ago.
  DirTimes times;
  EXPECT_EQ(disk.directory_times(t.path("board/missing"), times), ENOENT);
  ASSERT_EQ(disk.directory_times(t.path("board/sub"), times), 0);
  constexpr int64_t kDay = 86'400'000'000'000;
  for (const int64_t stamp : {times.modified_ns, times.changed_ns}) {
    EXPECT_GE(times.now_ns, stamp);
    EXPECT_LT(times.now_ns - stamp, kDay);
  }

  HostStat entry;
  ASSERT_EQ(disk.look(t.path("board/dangling"), entry), 0);
  EXPECT_EQ(entry.kind, HostKind::link);
  ASSERT_EQ(disk.look(t.path("board/a.txt"), entry), 0);
  EXPECT_EQ(entry.kind, HostKind::regular);
  EXPECT_EQ(entry.size, 3u);
  ASSERT_EQ(disk.look(t.path("board/sub"), entry), 0);
  EXPECT_EQ(entry.kind, HostKind::directory);
  EXPECT_EQ(disk.look(t.path("board/missing"), entry), ENOENT);
  std::string real;
  ASSERT_EQ(disk.real_path(t.path("board/sub/../to_a"), real), 0);
  EXPECT_EQ(real, t.path("board/a.txt"));
  EXPECT_EQ(disk.real_path(t.path("board/dangling"), real), ENOENT);  // its directory missing
  real.clear();
  EXPECT_EQ(disk.real_path(t.path("board/dangling_here"), real), ENOENT);
  EXPECT_EQ(real, t.path("board/made.txt")) << "where the missing entry would be";

  std::string names;
  std::vector<EntryKind> kinds;
  ASSERT_EQ(disk.list(t.path("board"), names, kinds), 0);
  const Names listed = unpack_names(names);
  EXPECT_EQ(sorted(listed), (Names{"a.txt", "dangling", "dangling_here", "loop", "pipe", "ro.txt",
                                   "round", "sub", "to_a"}));
  // Each entry's own kind, the link and not its target; unknown where the file system keeps none.
  const std::map<std::string, EntryKind> kind_of = {
      {"a.txt", EntryKind::regular}, {"ro.txt", EntryKind::regular},
      {"to_a", EntryKind::link},     {"dangling", EntryKind::link},
      {"loop", EntryKind::link},     {"dangling_here", EntryKind::link},
      {"round", EntryKind::link},    {"pipe", EntryKind::other},
      {"sub", EntryKind::directory}};
  ASSERT_EQ(kinds.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_TRUE(kinds[i] == kind_of.at(listed[i]) || kinds[i] == EntryKind::unknown) << listed[i];
  }
  EXPECT_EQ(disk.list(t.path("board/a.txt"), names, kinds), ENOTDIR);
  EXPECT_EQ(disk.list(t.path("board/missing"), names, kinds), ENOENT);

  std::string attributes;
  for (const char* name : {"board/a.txt", "board/to_a"}) {
    const int no_attribute = disk.dos_attributes(t.path(name), attributes);
    EXPECT_TRUE(no_attribute == ENODATA || no_attribute == ENOTSUP) << name << no_attribute;
  }
  // The entry's own: a link's target is not read, and a link has none.
  for (const char* name : {"board/a.txt", "board/to_a", "board/dangling"}) {
    const int no_attribute = disk.entry_attributes(t.path(name), attributes);
    EXPECT_TRUE(no_attribute == ENODATA || no_attribute == ENOTSUP) << name << no_attribute;
  }
  EXPECT_EQ(disk.entry_attributes(t.path("board/missing"), attributes), ENOENT);
  EXPECT_EQ(disk.entry_attributes(t.path("board/nodir/x"), attributes), ENOENT);

  int h = -1;
  EXPECT_EQ(disk.open(t.path("board/missing"), HostOpen::read, h), ENOENT);
  EXPECT_EQ(disk.open(t.path("board/sub"), HostOpen::write_truncate, h), EISDIR);
  EXPECT_EQ(disk.open(t.path("board/pipe"), HostOpen::write_truncate, h), ENXIO);  // no wait
  EXPECT_EQ(disk.open(t.path("board/a.txt"), HostOpen::create_exclusive, h), EEXIST);
  EXPECT_EQ(disk.open(t.path("board/dangling_here"), HostOpen::create_exclusive, h), EEXIST);
  EXPECT_EQ(disk.open(t.path("board/nodir/x"), HostOpen::write_truncate, h), ENOENT);
  EXPECT_EQ(disk.open(t.path("board/dangling"), HostOpen::write_truncate, h), ENOENT);

  ASSERT_EQ(disk.open(t.path("board/sub"), HostOpen::read, h), 0);
  char buffer[16];
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), -EISDIR);
  EXPECT_EQ(disk.close(h), 0);

  ASSERT_EQ(disk.open(t.path("board/to_a"), HostOpen::read, h), 0);
  EXPECT_EQ(disk.read(h, buffer, 2), 2);
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), 1);
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), 0);
  EXPECT_EQ(disk.close(h), 0);

  // Writing through a dangling link makes the file it names.
  ASSERT_EQ(disk.open(t.path("board/dangling_here"), HostOpen::write_truncate, h), 0);
  EXPECT_EQ(disk.write(h, "xy", 2), 2);
  EXPECT_EQ(disk.sync(h), 0);
  EXPECT_EQ(disk.close(h), 0);
  EXPECT_EQ(t.contents("board/made.txt"), "xy");

  ASSERT_EQ(disk.open(t.path("board/new.tmp"), HostOpen::create_exclusive, h), 0);
  EXPECT_EQ(disk.write(h, "new", 3), 3);
  EXPECT_EQ(disk.close(h), 0);
  EXPECT_EQ(disk.rename(t.path("board/new.tmp"), t.path("board/a.txt")), 0);
  EXPECT_EQ(t.contents("board/a.txt"), "new");
  EXPECT_EQ(disk.rename(t.path("board/missing"), t.path("board/b")), ENOENT);
  EXPECT_EQ(disk.unlink(t.path("board/sub")), EISDIR);
  EXPECT_EQ(disk.unlink(t.path("board/missing")), ENOENT);
  EXPECT_EQ(disk.unlink(t.path("board/dangling")), 0);  // the link, not what it names
}

// Lock files: made once with O_EXCL, opened as they are after that, never through a link; the
// name looked at without following a link; a lock waited for is had once its holder lets go.
TEST_P(DiskContract, LockFilesAreMadeOnceAndNeverFollowed) {
  Tree& t = *tree;
  Disk& disk = t.disk();
  t.file("board/a.txt", "abc");
  t.link("board/link.lock", "a.txt");
  t.fifo("board/pipe.lock");
  t.dir("board/dir.lock");
  const std::string lock = t.path("board/.bultex-run.lock");

  int first = -1;
  int second = -1;
  bool made = false;
  ASSERT_EQ(disk.open_lock_file(lock, first, made), 0);
  EXPECT_TRUE(made);
  HostStat st;
  ASSERT_EQ(disk.stat_handle(first, st), 0);
  EXPECT_EQ(st.kind, HostKind::regular);
  EXPECT_EQ(st.permissions & 0177, 0u);  // 0600 less the umask
  EXPECT_EQ(st.owner, t.user());
  ASSERT_EQ(disk.open_lock_file(lock, second, made), 0);
  EXPECT_FALSE(made);
  EXPECT_EQ(disk.try_lock(first), 0);
  EXPECT_EQ(disk.try_lock(second), EWOULDBLOCK);
  {
    // A signal that came just before the wait, held back by the caller, ends it at once.
    struct sigaction noted {};
    struct sigaction before {};
    noted.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR2, &noted, &before), 0);
    sigset_t usr2, open;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    sigprocmask(SIG_BLOCK, &usr2, &open);
    raise(SIGUSR2);
    EXPECT_EQ(disk.wait_lock(second, open), EINTR);
    sigprocmask(SIG_SETMASK, &open, nullptr);
    sigaction(SIGUSR2, &before, nullptr);
  }
  EXPECT_EQ(disk.close(first), 0);
  sigset_t open;
  sigprocmask(SIG_SETMASK, nullptr, &open);
  EXPECT_EQ(disk.wait_lock(second, open), 0);
  EXPECT_EQ(disk.names_lock_file(second, lock), 0);
  EXPECT_EQ(disk.names_lock_file(second, t.path("board/a.txt")), ESTALE);
  // Removed by its holder only while the name still names the file held.
  EXPECT_EQ(disk.remove_lock_file(second, t.path("board/a.txt")), ESTALE);
  EXPECT_EQ(disk.remove_lock_file(second, lock), 0);
  EXPECT_EQ(disk.names_lock_file(second, lock), ESTALE);
  EXPECT_EQ(disk.remove_lock_file(second, lock), ESTALE);
  EXPECT_EQ(disk.close(second), 0);

  EXPECT_EQ(disk.open_lock_file(t.path("board/link.lock"), first, made), ELOOP);
  for (const char* other : {"board/pipe.lock", "board/dir.lock"}) {
    ASSERT_EQ(disk.open_lock_file(t.path(other), first, made), 0) << other;  // never blocks
    ASSERT_EQ(disk.stat_handle(first, st), 0);
    EXPECT_NE(st.kind, HostKind::regular) << other;
    EXPECT_FALSE(made);
    EXPECT_EQ(disk.close(first), 0);
  }
  EXPECT_EQ(disk.open_lock_file(t.path("board/missing/x.lock"), first, made), ENOENT);
  EXPECT_EQ(t.contents("board/a.txt"), "abc");
  EXPECT_EQ(t.entries("board"), (Names{"a.txt", "dir.lock", "link.lock", "pipe.lock"}));
}

TEST_P(DiskContract, LowerCaseBoardOpensAndSearchesLikeAnUpperCaseOne) {
  Tree& t = *tree;
  t.file("board/bultex.cfg", "001,MAIN\r\n");
  t.file("board/msg00001.001", "one\r\n");
  // These two tell how a nine-letter name without a dot is read: NEWSFILES is expected to open
  // "newsfile.s", eight letters and an extension, and not the host file that spells all nine
  // letters.
  t.file("board/newsfile.s", "short\r\n");
  t.file("board/newsfiles", "long\r\n");
  t.file("board/msg00002.001", "mixed\r\n");
  t.file("board/MSG00002.001", "upper\r\n");
  // The request below is spelled "msg00003.001", yet "Msg00003.001" is expected. The exact match
  // is sought for the upper-case name, which neither file has, so byte order decides, and 'M'
  // (0x4D) comes before 'm' (0x6D).
  t.file("board/Msg00003.001", "M\r\n");
  t.file("board/msg00003.001", "m\r\n");
  t.file("news/main.nws", "main\r\n");
  t.link("newslink", "news");
  Files files(t.disk(), t.drives());
  struct Case {
    const char* name;
    // What read_all returns, with a "|" where each line ended in CR LF.
    const char* result;
  };
  const Case cases[] = {
      {"BULTEX.CFG", "001,MAIN|"},
      {"MSG00001.001", "one|"},
      {"NEWSFILES", "short|"},
      {"MSG00002.001", "upper|"},  // the exact spelling among case twins
      {"msg00003.001", "M|"},      // else the byte-wise smallest
      {"C:\\NEWS\\MAIN.NWS", "main|"},
      {"..\\NEWSLINK\\MAIN.NWS", "main|"},
      {"\\news\\MAIN.NWS", "main|"},
  };
  for (const Case& c : cases) {
    std::string got;
    // condition_of gives the number of the error a step raised, or 0 for none, so one failing name
    // is reported and the loop goes on with the next.
    const int condition = condition_of([&] { got = read_all(files, c.name); });
    EXPECT_EQ(condition, 0) << c.name;
    EXPECT_EQ(got, c.result) << c.name;
  }
  EXPECT_EQ(search(files, "BULTEX.CFG"), (Names{"BULTEX.CFG"}));
  // Found names come back in upper case, and the two host files that differ only in case as
  // msg00002.001 and MSG00002.001 yield one entry.
  EXPECT_EQ(sorted(search(files, "MSG?????.001")),
            (Names{"MSG00001.001", "MSG00002.001", "MSG00003.001"}));
}

TEST_P(DiskContract, SearchReturnsOrdinaryValidNamesOnly) {
  Tree& t = *tree;
  // A "?" in the mask may also match nothing, so MSG.001 and MSG1.001 belong to the result.
  // MSG123456.001 has nine letters before the dot, .MSG0002.001 begins with one, and the extension
  // .01 is not .001, so these three are left out.
  for (const char* name : {"MSG.001", "MSG1.001", "MSG12345.001", "MSG123456.001", "MSG00001.01",
                           ".MSG0002.001", "MSG00011.001", "msg00008.001", "MSG00008.001"}) {
    t.file(std::string("board/") + name, "");
  }
  t.read_only("board/MSG00011.001");
  // A directory, a FIFO and a link to nothing match the mask by name but are not ordinary files.
  // The link to items/real.txt does lead to one and is listed under the link's name.
  t.dir("board/MSG00004.001");
  t.fifo("board/MSG00005.001");
  t.link("board/MSG00006.001", "gone.txt");
  t.file("items/real.txt", "");
  t.link("board/MSG00007.001", "../items/real.txt");
  Names expected{"MSG.001",      "MSG1.001",     "MSG12345.001",
                 "MSG00007.001", "MSG00008.001", "MSG00011.001"};
  t.file("board/MSG00003.001", "");
  t.file("board/MSG00010.001", "");
  // The two values differ in the bit 0x02 alone: with it MSG00003.001 drops out of the search,
  // while 0x20 by itself leaves MSG00010.001 in.
  if (t.dos_attributes("board/MSG00003.001", "0x22") &&
      t.dos_attributes("board/MSG00010.001", "0x20")) {
    expected.push_back("MSG00010.001");
  } else {
    expected.push_back("MSG00003.001");  // no attributes on this host: both are ordinary
    expected.push_back("MSG00010.001");
  }
  Files files(t.disk(), t.drives());
  EXPECT_EQ(sorted(search(files, "MSG?????.001")), sorted(expected));
}

// Values short and long, up to well past the room a first read is given, come back whole by
// either call.
TEST_P(DiskContract, AttributeValuesOfAnyLengthReadBackWhole) {
  Tree& t = *tree;
  // Lengths on both sides of 256 catch an error of one byte at that size. Length 0 checks that an
  // empty attribute is reported as present, with a result of 0, and not as a missing one.
  for (const std::size_t length : {0, 4, 255, 256, 257, 1000}) {
    const std::string name = "board/a" + std::to_string(length);
    std::string value(length, 'x');
    // A running alphabet shows a piece that is lost or repeated: position 256 holds 'w' (256 % 26
    // = 22), while a second read starting over would put 'a' there.
    for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<char>('a' + i % 26);
    t.file(name, "");
    if (!t.dos_attributes(name, value)) GTEST_SKIP() << "no user attributes on this host";
    // Filled beforehand so that an output left untouched is noticed, above all for the empty
    // value.
    std::string read = "stale";
    EXPECT_EQ(t.disk().dos_attributes(t.path(name), read), 0) << length;
    EXPECT_EQ(read, value) << length;
    read = "stale";
    EXPECT_EQ(t.disk().entry_attributes(t.path(name), read), 0) << length;
    EXPECT_EQ(read, value) << length;
  }
}

TEST_P(DiskContract, OpeningRefusals) {
  Tree& t = *tree;
  t.file("board/item.txt", "item\r\n");
  t.file("board/ro.txt", "keep\r\n");
  t.read_only("board/ro.txt");
  t.fifo("board/pipe");
  t.dir("board/sub");
  t.link("board/gone.txt", "nowhere.txt");
  Files files(t.disk(), t.drives());
  struct Case {
    const char* what;
    std::function<void()> step;
    int condition;
  };
  const Case cases[] = {
      {"missing file", [&] { files.open_read("NOSUCH.TXT"); }, kFileNotFound},
      {"missing directory", [&] { files.open_read("NOSUCH\\X.TXT"); }, kPathNotFound},
      {"file as directory", [&] { files.open_read("ITEM.TXT\\X.TXT"); }, kPathNotFound},
      {"directory as file", [&] { files.open_read("SUB"); }, kPathFileAccessError},
      {"FIFO read", [&] { files.open_read("PIPE"); }, kPathFileAccessError},
      {"FIFO written", [&] { files.open_write("PIPE"); }, kPathFileAccessError},
      {"dangling link read", [&] { files.open_read("GONE.TXT"); }, kFileNotFound},
      {"dangling link written", [&] { files.open_write("GONE.TXT"); }, kPathFileAccessError},
      {"read-only written", [&] { files.open_write("RO.TXT"); }, kPathFileAccessError},
      {"read-only staged", [&] { files.open_staged("RO.TXT"); }, kPathFileAccessError},
      {"read-only removed", [&] { files.remove_file("RO.TXT"); }, kPathFileAccessError},
      {"directory removed", [&] { files.remove_file("SUB"); }, kPathFileAccessError},
      {"missing removed", [&] { files.remove_file("NOSUCH.TXT"); }, kFileNotFound},
      {"missing drive", [&] { files.open_read("X:\\A"); }, kDeviceUnavailable},
  };
  for (const Case& c : cases) EXPECT_EQ(condition_of(c.step), c.condition) << c.what;
  EXPECT_EQ(t.contents("board/ro.txt"), "keep\r\n");
  EXPECT_EQ(t.entries("board"), (Names{"gone.txt", "item.txt", "pipe", "ro.txt", "sub"}));
}

TEST_P(DiskContract, WritingCreatesUpperCaseNamesAndReplacesInPlace) {
  Tree& t = *tree;
  t.file("board/match.$$$", "old\r\n");
  t.file("pub/page.nws", "old\r\n");
  t.link("board/PAGE.NWS", "../pub/page.nws");
  Files files(t.disk(), t.drives());
  for (const char* name : {"MATCH.$$$", "newfile.txtx", "PAGE.NWS"}) {
    TextFile f = files.open_write(name);
    // The line written is the name that was asked for, so the contents show which host file each
    // open reached.
    files.write_line(f, name);
    files.close(f);
  }
  // An existing file keeps its host spelling, match.$$$, though it was opened in upper case. A new
  // one is made in upper case with its extension cut to three letters, newfile.txtx becoming
  // NEWFILE.TXT. PAGE.NWS remains a link, and the bytes went to the file behind it.
  EXPECT_EQ(t.entries("board"), (Names{"NEWFILE.TXT", "PAGE.NWS", "match.$$$"}));
  EXPECT_EQ(t.contents("board/match.$$$"), "MATCH.$$$\r\n");
  EXPECT_EQ(t.contents("board/NEWFILE.TXT"), "newfile.txtx\r\n");
  EXPECT_EQ(t.contents("pub/page.nws"), "PAGE.NWS\r\n");
  files.remove_file("NEWFILE.TXT");
  EXPECT_EQ(t.entries("board"), (Names{"PAGE.NWS", "match.$$$"}));
}

// The names that are not the hidden temporaries of a page being built, sorted.
Names without_temporaries(const Names& names) {
  Names out;
  for (const std::string& n : names) {
    if (!staged_names::is_temporary(n)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_P(DiskContract, StagedPagesArePublishedWholeOrNotAtAll) {
  Tree& t = *tree;
  t.file("news/main.nws", "old\r\n");
  t.file("pub/mainc.nws", "old c\r\n");
  t.link("news/MAINC.NWS", "../pub/mainc.nws");
  Files files(t.disk(), t.drives());
  // Three kinds of page: one that replaces a file spelled in lower case, one with no earlier
  // version, and one whose name is a link into another directory.
  TextFile plain = files.open_staged("C:\\NEWS\\MAIN.NWS");
  TextFile g = files.open_staged("C:\\NEWS\\MAING.NWS");
  TextFile c = files.open_staged("C:\\NEWS\\MAINC.NWS");
  for (TextFile* f : {&plain, &g, &c}) files.write_line(*f, "new");
  for (TextFile* f : {&plain, &g, &c}) files.close(*f);
  // Closing a staged page does not publish it; readers still see the old text until publish is
  // called.
  EXPECT_EQ(t.contents("news/main.nws"), "old\r\n");
  // Only the earlier pages are there, beside hidden temporaries where the file system has no
  // unnamed files.
  EXPECT_EQ(without_temporaries(t.entries("news")), (Names{"MAINC.NWS", "main.nws"}));
  EXPECT_EQ(without_temporaries(t.entries("pub")), (Names{"mainc.nws"}));
  EXPECT_EQ(sorted(search(files, "C:\\NEWS\\*.*")), (Names{"MAIN.NWS", "MAINC.NWS"}));
  for (TextFile* f : {&plain, &g, &c}) files.publish(*f);
  // Compared without the temporaries filter this time, since publishing must clear them away. The
  // link is still in "news" and the new bytes are in "pub", so publishing replaced the link's
  // target and not the link.
  EXPECT_EQ(t.entries("news"), (Names{"MAINC.NWS", "MAING.NWS", "main.nws"}));
  EXPECT_EQ(t.entries("pub"), (Names{"mainc.nws"}));
  EXPECT_EQ(t.contents("news/main.nws"), "new\r\n");
  EXPECT_EQ(t.contents("news/MAING.NWS"), "new\r\n");
  EXPECT_EQ(t.contents("pub/mainc.nws"), "new\r\n");

  // Two pages are given up in different states, one still open with a line written and one closed
  // but not published. close_all has to discard both: OTHER.NWS does not appear and main.nws keeps
  // its text.
  TextFile again = files.open_staged("C:\\NEWS\\MAIN.NWS");
  TextFile fresh = files.open_staged("C:\\NEWS\\OTHER.NWS");
  files.write_line(again, "never");
  files.close(fresh);
  files.close_all();
  EXPECT_EQ(t.entries("news"), (Names{"MAINC.NWS", "MAING.NWS", "main.nws"}));
  EXPECT_EQ(t.contents("news/main.nws"), "new\r\n");
}

// Only the real disk has permission bits beyond the owner-write bit.
TEST(PosixDisk, ReplacedPageKeepsItsPermissions) {
  PosixTree t;
  t.file("news/main.nws", "old\r\n");
  // 0640 differs both from the 0600 of a new temporary and from the 0644 that a common umask
  // gives, so finding it afterwards shows that the mode was carried over from the old page.
  ASSERT_EQ(::chmod(t.path("news/main.nws").c_str(), 0640), 0);
  Files files(t.disk(), t.drives());
  TextFile page = files.open_staged("C:\\NEWS\\MAIN.NWS");
  files.write_line(page, "new");
  files.close(page);
  files.publish(page);
  // Asks the host directly and not through the seam under test. The word struct is needed because
  // a function has the same name.
  struct stat st {};
  ASSERT_EQ(::stat(t.path("news/main.nws").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(t.contents("news/main.nws"), "new\r\n");
}

TEST_P(DiskContract, CallsForSafePublication) {
  Tree& t = *tree;
  Disk& disk = t.disk();
  t.file("board/a.txt", "abc");
  t.fifo("board/pipe");
  t.dir("board/sub");

  // A temporary is the running user's and nobody else's to read.
  int h = -1;
  ASSERT_EQ(disk.open(t.path("board/new.tmp"), HostOpen::create_exclusive, h), 0);
  HostStat by_handle;
  ASSERT_EQ(disk.stat_handle(h, by_handle), 0);
  EXPECT_EQ(by_handle.kind, HostKind::regular);
  EXPECT_EQ(by_handle.permissions, 0600u);
  EXPECT_EQ(std::make_pair(by_handle.owner, by_handle.group), std::make_pair(t.user(), t.group()));
  HostStat by_name;
  ASSERT_EQ(disk.stat(t.path("board/new.tmp"), by_name), 0);
  EXPECT_EQ(std::make_pair(by_name.device, by_name.inode),
            std::make_pair(by_handle.device, by_handle.inode));
  // Without root a file can be given only to its present owner, so the call then changes nothing
  // but still has to succeed.
  const uint32_t owner = t.two_users() ? kNobody : t.user();
  const uint32_t group = t.two_users() ? kNobody : t.group();
  EXPECT_EQ(disk.set_owner(h, owner, group), 0);
  ASSERT_EQ(disk.stat(t.path("board/new.tmp"), by_name), 0);
  EXPECT_EQ(std::make_pair(by_name.owner, by_name.group), std::make_pair(owner, group));
  // Write-back started while a file is written takes its bytes as they are.
  ASSERT_EQ(disk.write(h, "page", 4), 4);
  EXPECT_EQ(disk.start_writeback(h, 0, 4), 0);
  EXPECT_EQ(disk.sync(h), 0);
  EXPECT_EQ(disk.close(h), 0);
  // Has to come before the next open, which may hand out the same handle number again.
  EXPECT_EQ(disk.start_writeback(h, 0, 4), EBADF);  // a closed handle

  // What a handle reads, whatever its name said: a directory, a FIFO that never blocks.
  ASSERT_EQ(disk.open(t.path("board/sub"), HostOpen::read, h), 0);
  ASSERT_EQ(disk.stat_handle(h, by_handle), 0);
  EXPECT_EQ(by_handle.kind, HostKind::directory);
  EXPECT_EQ(disk.close(h), 0);
  ASSERT_EQ(disk.open(t.path("board/pipe"), HostOpen::read, h), 0);
  ASSERT_EQ(disk.stat_handle(h, by_handle), 0);
  EXPECT_EQ(by_handle.kind, HostKind::other);
  char buffer[8];
  // A blocking FIFO would stall at the open until a writer came. Here the open returns at once,
  // and a read with no writer gives 0.
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), 0);  // no writer: the end at once
  EXPECT_EQ(disk.close(h), 0);

  // A new or renamed entry is secured against a power loss by syncing its directory, not just the
  // file, so the call must refuse anything that is not a directory.
  EXPECT_EQ(disk.sync_directory(t.path("board")), 0);
  EXPECT_EQ(disk.sync_directory(t.path("board/a.txt")), ENOTDIR);
  EXPECT_EQ(disk.sync_directory(t.path("board/missing")), ENOENT);

  // One lock a file: a second open of it is refused until the first is closed.
  int first = -1;
  int second = -1;
  ASSERT_EQ(disk.open(t.path("board/a.txt"), HostOpen::read, first), 0);
  ASSERT_EQ(disk.open(t.path("board/a.txt"), HostOpen::read, second), 0);
  EXPECT_EQ(disk.try_lock(first), 0);
  EXPECT_EQ(disk.try_lock(first), 0);  // the holder may ask again
  EXPECT_EQ(disk.try_lock(second), EWOULDBLOCK);
  EXPECT_EQ(disk.close(first), 0);
  EXPECT_EQ(disk.try_lock(second), 0);
  EXPECT_EQ(disk.close(second), 0);
}

// What keeping an earlier page needs: a second name for it, a look at an entry that follows no
// link, and its extended attributes read and given to another file.
TEST_P(DiskContract, CallsForKeepingAnEarlierPage) {
  Tree& t = *tree;
  Disk& disk = t.disk();
  t.file("board/page", "old");
  t.link("board/to_page", "page");
  const std::string page = t.path("board/page");
  const std::string backup = t.path("board/.backup");

  // link adds a second name for the same inode, so the earlier page is kept without copying and
  // both names show the same device and inode below.
  EXPECT_EQ(disk.link(page, backup), 0);
  EXPECT_EQ(t.contents("board/.backup"), "old");
  HostStat a;
  HostStat b;
  ASSERT_EQ(disk.look(page, a), 0);
  ASSERT_EQ(disk.look(backup, b), 0);
  EXPECT_EQ(std::make_pair(a.device, a.inode), std::make_pair(b.device, b.inode));
  EXPECT_EQ(disk.link(page, backup), EEXIST);
  EXPECT_EQ(disk.link(t.path("board/to_page"), backup), EEXIST);
  EXPECT_EQ(disk.link(t.path("board/to_page"), t.path("board/link_too")), 0);
  ASSERT_EQ(disk.look(t.path("board/link_too"), b), 0);
  EXPECT_EQ(b.kind, HostKind::link);  // the link itself, not what it names
  EXPECT_EQ(disk.link(t.path("board/missing"), t.path("board/other")), ENOENT);
  // The target is a free name on purpose. When both names belong to one inode, rename does
  // nothing, reports success and leaves both in place, so renaming onto "page" would show nothing
  // here.
  EXPECT_EQ(disk.rename(backup, t.path("board/missing")), 0);  // a backup put back
  EXPECT_EQ(t.contents("board/missing"), "old");

  int h = -1;
  // read_entry refuses a link with ELOOP where a plain read would follow it, so what is kept is
  // the entry that was looked at.
  EXPECT_EQ(disk.open(t.path("board/to_page"), HostOpen::read_entry, h), ELOOP);
  EXPECT_EQ(disk.open(t.path("board/nothing"), HostOpen::read_entry, h), ENOENT);
  ASSERT_EQ(disk.open(page, HostOpen::read_entry, h), 0);
  char buffer[8];
  EXPECT_EQ(disk.read(h, buffer, sizeof buffer), 3);
  int made = -1;
  ASSERT_EQ(disk.open(t.path("board/new.tmp"), HostOpen::create_exclusive, made), 0);
  // The value has a zero byte inside and is built with its length, so code that treats it as a C
  // string would hand back just "a". A handle opened for reading is enough to set an attribute.
  const int set = disk.set_attribute(h, "user.sysop.note", std::string("a\0b", 3));
  if (set == 0) {
    EXPECT_EQ(disk.set_attribute(h, "user.DOSATTRIB", "0x20"), 0);
    std::vector<HostAttribute> got;
    ASSERT_EQ(disk.attributes(h, got), 0);
    // Collected by name because the order in which attributes are listed is the file system's.
    std::map<std::string, std::string> by_name;
    for (const HostAttribute& x : got) by_name[x.name] = x.value;
    EXPECT_EQ(by_name["user.sysop.note"], std::string("a\0b", 3));
    EXPECT_EQ(by_name["user.DOSATTRIB"], "0x20");
    // Copies the attributes as they were read onto the other file. Reading one back by path then
    // shows that they belong to the file and not to the first handle.
    for (const HostAttribute& x : got) EXPECT_EQ(disk.set_attribute(made, x.name, x.value), 0);
    std::string dos;
    EXPECT_EQ(disk.dos_attributes(t.path("board/new.tmp"), dos), 0);
    EXPECT_EQ(dos, "0x20");
  } else {
    EXPECT_TRUE(set == ENOTSUP || set == EOPNOTSUPP) << set;
  }
  EXPECT_EQ(disk.close(made), 0);
  EXPECT_EQ(disk.close(h), 0);

  EXPECT_EQ(disk.user(), t.user());
  EXPECT_NE(disk.random_number(), disk.random_number());
}

TEST_P(DiskContract, UnnamedFileGetsItsNameWhole) {
  Tree& t = *tree;
  Disk& disk = t.disk();
  t.file("board/a.txt", "abc");
  int h = -1;
  // On Linux, EOPNOTSUPP comes from a file system without O_TMPFILE and EISDIR from a kernel that
  // does not know the flag and sees a directory opened for writing. Other errors count as
  // failures.
  const int err = disk.open_unnamed(t.path("board"), h);
  if (err == EOPNOTSUPP || err == EISDIR) {
    GTEST_SKIP() << "no unnamed files on the file system of " << t.root() << ": "
                 << std::strerror(err);
  }
  ASSERT_EQ(err, 0);
  EXPECT_EQ(disk.write(h, "page", 4), 4);
  HostStat st;
  ASSERT_EQ(disk.stat_handle(h, st), 0);
  EXPECT_EQ(st.permissions, 0600u);
  EXPECT_EQ(t.entries("board"), (Names{"a.txt"}));  // no name until it is given one
  // Giving a name does not replace an existing entry, so a page that has an earlier version needs
  // another way in. A failed attempt leaves the handle usable: the third one succeeds, and the
  // name appears with its four bytes already there.
  EXPECT_EQ(disk.link_unnamed(h, t.path("board/a.txt")), EEXIST);
  EXPECT_EQ(disk.link_unnamed(h, t.path("board/nodir/A.NWS")), ENOENT);
  EXPECT_EQ(disk.link_unnamed(h, t.path("board/A.NWS")), 0);
  EXPECT_EQ(disk.close(h), 0);
  EXPECT_EQ(t.entries("board"), (Names{"A.NWS", "a.txt"}));
  EXPECT_EQ(t.contents("board/A.NWS"), "page");
  EXPECT_EQ(t.contents("board/a.txt"), "abc");
  EXPECT_EQ(disk.open_unnamed(t.path("board/a.txt"), h), ENOTDIR);
  EXPECT_EQ(disk.open_unnamed(t.path("board/missing"), h), ENOENT);
}

// The rules for links and files: in a shared directory (one that group or others may write) a
// link is followed only when it belongs to the running user or to the directory's owner; in a
// shared sticky directory the same holds for a file to write, replace or remove; elsewhere
// every link is followed and every file is trusted.
struct StickyRule {
  const char* what;  // whose entry, where ("link" or "file" follows)
  uint32_t dir_owner;
  uint32_t mode;
  uint32_t owner;  // of the entry
  bool trusted;    // as a file
  bool followed;   // as a link
};

std::vector<StickyRule> sticky_rules(uint32_t me) {
  return {
      // what                                  dir owner  mode    owner   file  link
      {"the runner's, sticky, all write", me, 01777, me, true, true},
      {"the dir owner's, sticky, all write", kNobody, 01777, kNobody, true, true},
      {"a stranger's, sticky, all write", me, 01777, kNobody, false, false},
      {"a stranger's, sticky, group write", me, 01770, kNobody, false, false},
      {"a stranger's, sticky, owner write only", me, 01755, kNobody, true, true},
      {"a stranger's, not sticky, all write", me, 00777, kNobody, true, false},
      {"a stranger's, not sticky, group write", me, 02775, kNobody, true, false},
      {"the dir owner's, not sticky, group write", kNobody, 02775, kNobody, true, true},
      {"a stranger's, not sticky, owner write only", me, 00755, kNobody, true, true},
  };
}

// In a directory that others may write, a link is followed only when it belongs to the running
// user or to the directory's owner; elsewhere every link is followed. Each call is
// tried on a link to a file ("file") and through a link to a directory in the middle of a path
// ("dir/item.txt").
TEST_P(DiskContract, LinksPlantedByOthersAreNotFollowed) {
  Tree& t = *tree;
  if (!t.two_users()) GTEST_SKIP() << "needs a second user: run the tests as root";
  Disk& disk = t.disk();
  int n = 0;
  for (const StickyRule& c : sticky_rules(t.user())) {
    SCOPED_TRACE(std::string(c.what) + " link");
    const bool followed = c.followed;
    const std::string d = "case" + std::to_string(n++) + "/";
    t.file(d + "page.txt", "page");
    t.file(d + "real/item.txt", "item");
    // The targets are the directory owner's: a root run follows a link in another user's
    // directory only to that user's own (ARootRunFollowsTheLinksOfAUsersDirectoryOnlyToItsFiles).
    for (const char* target : {"page.txt", "real", "real/item.txt"}) {
      t.own(d + target, c.dir_owner, c.dir_owner);
    }
    t.link(d + "shared/file", "../page.txt");
    t.link(d + "shared/dir", "../real");
    t.own(d + "shared/file", c.owner, c.owner);
    t.own(d + "shared/dir", c.owner, c.owner);
    t.own(d + "shared", c.dir_owner, c.dir_owner);
    t.mode(d + "shared", c.mode);
    const int want = followed ? 0 : EACCES;
    const std::string file = t.path(d + "shared/file");
    const std::string dir = t.path(d + "shared/dir");
    const std::string item = t.path(d + "shared/dir/item.txt");

    HostStat st;
    EXPECT_EQ(disk.stat(file, st), want);
    EXPECT_EQ(disk.stat(item, st), want);
    HostStat entry;
    EXPECT_EQ(disk.look(file, entry), 0);  // the link itself is not followed
    EXPECT_EQ(entry.kind, HostKind::link);
    EXPECT_EQ(entry.owner, c.owner);
    EXPECT_EQ(disk.look(item, entry), want);
    std::string real;
    EXPECT_EQ(disk.real_path(file, real), want);
    if (followed) {
      EXPECT_EQ(real, t.path(d + "page.txt"));
    }
    std::string names;
    std::vector<EntryKind> kinds;
    EXPECT_EQ(disk.list(dir, names, kinds), want);
    std::string attributes;
    const int attribute = disk.dos_attributes(item, attributes);
    EXPECT_TRUE(followed ? attribute == ENODATA || attribute == ENOTSUP : attribute == EACCES)
        << attribute;

    int h = -1;
    EXPECT_EQ(disk.open(file, HostOpen::read, h), want);
    if (followed) disk.close(h);
    EXPECT_EQ(disk.open(item, HostOpen::write_truncate, h), want);
    if (followed) {
      EXPECT_EQ(disk.write(h, "new", 3), 3);
      disk.close(h);
    }
    EXPECT_EQ(t.contents(d + "real/item.txt"), followed ? "new" : "item");
    EXPECT_EQ(disk.open(file, HostOpen::write_truncate, h), want);
    if (followed) disk.close(h);
    EXPECT_EQ(t.contents(d + "page.txt"), followed ? "" : "page");
    EXPECT_EQ(disk.open(dir + "/made.tmp", HostOpen::create_exclusive, h), want);
    if (followed) disk.close(h);
    EXPECT_EQ(disk.rename(dir + "/made.tmp", dir + "/moved.tmp"), want);
    EXPECT_EQ(disk.exchange(dir + "/moved.tmp", item), want);
    EXPECT_EQ(disk.unlink(dir + "/moved.tmp"), want);
    EXPECT_EQ(t.contents(d + "real/item.txt"), followed ? "" : "item");
    EXPECT_EQ(disk.sync_directory(dir), want);
    bool made = false;
    EXPECT_EQ(disk.open_lock_file(dir + "/.lock", h, made), want);
    if (followed) {
      disk.close(h);
      EXPECT_EQ(disk.unlink(dir + "/.lock"), 0);
    }
    const int unnamed = disk.open_unnamed(dir, h);
    if (unnamed != EOPNOTSUPP && unnamed != EISDIR) {
      EXPECT_EQ(unnamed, want);
      if (followed) disk.close(h);
    }
    EXPECT_EQ(t.entries(d + "real"), Names{"item.txt"});  // nothing made, nothing left over
  }
}

// In a sticky directory that others may write, a file of anybody's but the running user's and
// the directory owner's is read, but not written in place, replaced or removed.
TEST_P(DiskContract, FilesOfOthersInASharedStickyDirectoryStayAsTheyAre) {
  Tree& t = *tree;
  if (!t.two_users()) GTEST_SKIP() << "needs a second user: run the tests as root";
  Disk& disk = t.disk();
  int n = 0;
  for (const StickyRule& c : sticky_rules(t.user())) {
    SCOPED_TRACE(std::string(c.what) + " file");
    const bool changed = c.trusted;
    const std::string d = "case" + std::to_string(n++) + "/";
    // One file for each kind of change, as truncating, renaming over, exchanging and removing
    // would each spoil the file for the next check.
    for (const char* name : {"theirs", "moved", "swapped", "removed"}) {
      t.file(d + name, name);
      t.own(d + name, c.owner, c.owner);
    }
    t.file(d + "mine.tmp", "mine");
    t.file(d + "other.tmp", "other");
    t.own(d, c.dir_owner, c.dir_owner);
    t.mode(d, c.mode);
    const int want = changed ? 0 : EACCES;
    const std::string theirs = t.path(d + "theirs");

    int h = -1;
    ASSERT_EQ(disk.open(theirs, HostOpen::read, h), 0);
    disk.close(h);
    HostStat st;
    ASSERT_EQ(disk.stat(theirs, st), 0);
    EXPECT_EQ(st.owner, c.owner);
    EXPECT_EQ(disk.open(theirs, HostOpen::write_truncate, h), want);
    if (changed) disk.close(h);
    EXPECT_EQ(t.contents(d + "theirs"), changed ? "" : "theirs");
    // The name is taken, which create_exclusive reports before any question of whose file it is;
    // the answer is the same in trusted and refused cases.
    EXPECT_EQ(disk.open(theirs, HostOpen::create_exclusive, h), EEXIST);
    EXPECT_EQ(disk.may_replace(theirs), want);  // the runner is root: the sticky rule passes
    // The source belongs to the runner, so the owner of the entry being replaced decides the
    // result.
    EXPECT_EQ(disk.rename(t.path(d + "mine.tmp"), t.path(d + "moved")), want);
    EXPECT_EQ(t.contents(d + "moved"), changed ? "mine" : "moved");
    EXPECT_EQ(disk.exchange(t.path(d + "other.tmp"), t.path(d + "swapped")), want);
    EXPECT_EQ(t.contents(d + "swapped"), changed ? "other" : "swapped");
    EXPECT_EQ(disk.unlink(t.path(d + "removed")), want);
    EXPECT_EQ(t.contents(d + "removed"), changed ? std::nullopt : std::optional("removed"));
  }
}

// A run that stays root follows a link found in a directory of another, non-root user only when
// what it leads to is that user's: the board's own user, taken over, cannot hand the run root's
// files. Otherwise EACCES (condition 75) at the step that opens it, and a search passes over
// such an item link as over a refused one. Links elsewhere are followed as ever.
TEST_P(DiskContract, ARootRunFollowsTheLinksOfAUsersDirectoryOnlyToItsFiles) {
  Tree& t = *tree;
  if (!t.two_users() || t.user() != 0) GTEST_SKIP() << "needs a root run and a second user";
  Disk& disk = t.disk();
  t.file("theirs.txt", "theirs");
  t.own("theirs.txt", kNobody, kNobody);
  t.file("root.txt", "root");
  t.mode("root.txt", 0600);
  t.file("rootdir/item.txt", "root item");
  t.file("theirdir/item.txt", "their item");  // root's file in the user's directory
  t.own("theirdir", kNobody, kNobody);
  t.link("home/mine", "../theirs.txt");
  t.link("home/roots", "../root.txt");
  t.link("home/rootdir", "../rootdir");
  t.link("home/theirdir", "../theirdir");
  t.link("home/chain", "roots");
  t.link("home/dangling", "../none.txt");
  t.link("board/MSG00002.001", "../root.txt");
  t.link("board/MSG00003.001", "../theirs.txt");
  t.file("board/MSG00001.001", "item 1");
  for (const char* rel :
       {"home", "home/mine", "home/roots", "home/rootdir", "home/theirdir", "home/chain",
        "home/dangling", "board", "board/MSG00002.001", "board/MSG00003.001"}) {
    t.own(rel, kNobody, kNobody);
  }
  struct Case {
    const char* path;
    int want;
  };
  const Case cases[] = {
      {"home/mine", 0},       {"home/theirdir/item.txt", 0},     {"home/roots", EACCES},
      {"home/chain", EACCES}, {"home/rootdir/item.txt", EACCES},
  };
  for (const Case& c : cases) {
    HostStat st;
    EXPECT_EQ(disk.stat(t.path(c.path), st), c.want) << c.path;
    int h = -1;
    EXPECT_EQ(disk.open(t.path(c.path), HostOpen::read, h), c.want) << c.path;
    if (c.want == 0) disk.close(h);
  }
  int h = -1;
  EXPECT_EQ(disk.open(t.path("home/roots"), HostOpen::write_truncate, h), EACCES);
  EXPECT_EQ(disk.open(t.path("home/dangling"), HostOpen::write_truncate, h), EACCES);
  EXPECT_EQ(t.contents("root.txt"), "root");
  EXPECT_EQ(t.contents("none.txt"), std::nullopt);

  Files files(t.disk(), t.drives());
  EXPECT_EQ(sorted(search(files, "MSG?????.001")), (Names{"MSG00001.001", "MSG00003.001"}));
  EXPECT_EQ(condition_of([&] { files.open_read("MSG00002.001"); }), kPathFileAccessError);
  EXPECT_EQ(condition_of([&] { files.open_write("MSG00002.001"); }), kPathFileAccessError);
  EXPECT_EQ(t.contents("root.txt"), "root");
}

// In a sticky directory the host lets an entry be renamed over or removed only by the entry's
// owner, the directory's owner and root (CAP_FOWNER): may_replace says EPERM where that refuses,
// beside the EACCES of the rule on strangers' files in directories others may write.
TEST_P(DiskContract, TheStickyRuleBindsEveryoneButOwnersAndRoot) {
  Tree& t = *tree;
  if (!t.two_users()) GTEST_SKIP() << "needs a second user: run the tests as root";
  struct Case {
    const char* what;
    uint32_t dir_owner, dir_mode, entry_owner;
    int want;       // for kNobody
    int root_want;  // for root, whom only the rule on strangers' files binds
  };
  const Case cases[] = {
      {"root's entry in root's sticky directory", 0, 01777, 0, EPERM, 0},
      {"root's entry in root's sticky directory its group may write", 0, 01775, 0, EPERM, 0},
      {"nobody's entry in root's sticky directory", 0, 01777, kNobody, 0, EACCES},
      {"root's entry in nobody's sticky directory", kNobody, 01755, 0, 0, 0},
      {"a third user's entry in root's sticky directory", 0, 01777, 1234, EACCES, EACCES},
      {"root's entry in root's directory that is not sticky", 0, 00777, 0, 0, 0},
  };
  t.mode("", 0755);  // for the other user to reach the cases
  std::vector<std::string> entries;
  std::vector<int> want;
  int n = 0;
  for (const Case& c : cases) {
    const std::string d = "case" + std::to_string(n++);
    t.file(d + "/entry", "x");
    t.own(d + "/entry", c.entry_owner, c.entry_owner);
    t.own(d, c.dir_owner, c.dir_owner);
    t.mode(d, c.dir_mode);
    entries.push_back(t.path(d + "/entry"));
    want.push_back(c.want);
  }
  const std::vector<int> got = t.as_nobody([&](Disk& disk) {
    std::vector<int> out;
    out.reserve(entries.size());
    for (const std::string& entry : entries) out.push_back(disk.may_replace(entry));
    return out;
  });
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << cases[i].what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t.disk().may_replace(entries[i]), cases[i].root_want) << cases[i].what;
  }
}

// The fake's own switches for what only a particular host or another run can show.
TEST(MemoryDisk, UnnamedFilesFileLocksAndTheirFaults) {
  MemoryDisk disk;
  disk.add_file("/board/NEWS/.bultex-7-0.tmp", "a live run's");
  int h = -1;
  ASSERT_EQ(disk.open_unnamed("/board/NEWS", h), 0);
  disk.fail_next(MemoryDisk::Op::link_unnamed, "MAIN.NWS", ENOSPC);
  EXPECT_EQ(disk.link_unnamed(h, "/board/NEWS/MAIN.NWS"), ENOSPC);
  EXPECT_EQ(disk.link_unnamed(h, "/board/NEWS/MAIN.NWS"), 0);
  disk.fail_next(MemoryDisk::Op::sync_directory, "", EIO);
  EXPECT_EQ(disk.sync_directory("/board/NEWS"), EIO);
  EXPECT_EQ(disk.sync_directory("/board/NEWS"), 0);
  EXPECT_EQ(disk.close(h), 0);
  EXPECT_EQ(disk.change_lines(), (Names{"link /board/NEWS/MAIN.NWS", "sync-dir /board/NEWS"}))
      << disk.dump();

  disk.hold_file_lock_elsewhere("/board/NEWS/.bultex-7-0.tmp");
  ASSERT_EQ(disk.open("/board/NEWS/.bultex-7-0.tmp", HostOpen::read, h), 0);
  EXPECT_EQ(disk.try_lock(h), EWOULDBLOCK);
  EXPECT_EQ(disk.close(h), 0);

  disk.refuse_unnamed();  // as overlayfs before Linux 6.6
  EXPECT_EQ(disk.open_unnamed("/board/NEWS", h), EOPNOTSUPP);
  EXPECT_EQ(disk.open_handles(), 0);
}

TEST_P(DiskContract, OneRunPerWorkingDirectory) {
  // Two services on one disk share the board as their working directory, so the second is refused
  // while the first still holds its lock. Both objects live to the end of the test, so the lock is
  // not given up early.
  Files first(tree->disk(), tree->drives());
  Files second(tree->disk(), tree->drives());
  EXPECT_TRUE(first.lock_working_directory(false));
  EXPECT_FALSE(second.lock_working_directory(false));
}

// Runs each DiskContract case once for each backend, under names such as
// Disks/DiskContract.OpeningRefusals/posix. A further Disk implementation gets the same cases by
// adding a Backend with its own Tree here.
INSTANTIATE_TEST_SUITE_P(
    Disks, DiskContract,
    testing::Values(Backend{"posix", [] { return std::unique_ptr<Tree>(new PosixTree); }},
                    Backend{"memory", [] { return std::unique_ptr<Tree>(new MemoryTree); }}),
    [](const testing::TestParamInfo<Backend>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace bultex
