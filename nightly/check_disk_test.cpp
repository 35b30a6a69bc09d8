// The check's disk: the program's own runs on it print what they print on the disk itself and
// leave in memory the pages they would leave there, while the host below sees no write at all.
#include "nightly/check_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <set>
#include <utility>

#include "run/run_program.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

// The host below a check: its tree, every attribute of every entry and its change log as they
// were, and no file of it left open.
class Untouched {
 public:
  explicit Untouched(MemoryHost& host) : host_(host), before_(host.dump()) {}
  void verify() const {
    EXPECT_EQ(host_.change_lines(), std::vector<std::string>()) << host_.dump();
    EXPECT_EQ(host_.dump(), before_);
    EXPECT_EQ(host_.open_handles(), 0);
  }

 private:
  MemoryHost& host_;
  std::string before_;
};

// The host's answers, as a test sets them.
struct TestProbe final : WriteProbe {
  std::map<std::string, int> refused_dirs;         // directory => errno
  std::set<std::pair<uint64_t, uint64_t>> locked;  // files another run holds
  int may_change_entries(const std::string& dir) override {
    const auto found = refused_dirs.find(dir);
    return found == refused_dirs.end() ? 0 : found->second;
  }
  int may_write(const std::string&) override { return 0; }
  bool locked_elsewhere(uint64_t device, uint64_t inode) override {
    return locked.count({device, inode}) > 0;
  }
  int may_give(uint32_t, uint32_t, uint32_t) override { return 0; }
  uint32_t group() override { return 0; }
  int reserve_handle(int& handle) override {
    handle = next++;
    return 0;
  }
  void release_handle(int) override {}
  int next = 1'000'000;
};

// A run of the program: its console, and how it ended.
std::string run(Disk& disk, const std::string& option, int* status = nullptr) {
  Files files(disk, {});
  Console console(-1);
  RunState st(console, files);
  st.command_tail = option;
  const ProgramEnd end = run_to_end(st);
  if (status) *status = end.exit_status;
  return console.captured();
}

// A file's bytes as a disk gives them, or "(none)".
std::string contents(Disk& disk, const std::string& path) {
  int handle = -1;
  if (disk.open(path, HostOpen::read, handle) != 0) return "(none)";
  std::string out;
  char buffer[4096];
  for (long n; (n = disk.read(handle, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  disk.close(handle);
  return out;
}

std::set<std::string> names(Disk& disk, const std::string& dir) {
  std::string packed;
  std::vector<EntryKind> kinds;
  std::set<std::string> out;
  if (disk.list(dir, packed, kinds) != 0) return out;
  for (std::size_t at = 0; at < packed.size();) {
    const std::size_t end = packed.find('\0', at);
    out.insert(packed.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

const char kRecord[] = ",NEWS\\,^,C1,C2,C3,C4,C5,C6,C7,20\r\n";

std::string item(const std::string& subject) {
  return "12-24-26\r\n22:30\r\n" + subject + "\r\nHello.\r\n";
}

// A board of three conferences: 1 (MAIN, three items and a RIP lead-in), 2 (SYSOP, whose RIP
// page is made from conference 1's C page), 3 (an item of two lines: fails at 12540).
void three_conferences(MemoryDisk& disk) {
  disk.add_file("/board/BULTEX.CFG",
                std::string("001,MAIN") + kRecord + "002,SYSOP" + kRecord + "003,SHORT" + kRecord);
  disk.add_file("/board/HEADR.RIP", "!|rip lead-in\r\n");
  disk.add_file("/board/MSG00001.001", item("First"));
  disk.add_file("/board/MSG00002.001", item("Second"));
  disk.add_file("/board/msg00003.001", item("Third"));
  disk.add_file("/board/MSG00001.002", item("Sysop"));
  disk.add_file("/board/MSG00001.003", "12-24-26\r\n22:30\r\n");
  disk.add_dir("/board/NEWS");
}

struct Case {
  const char* name;
  std::function<void(MemoryDisk&)> board;
  std::vector<const char*> runs;  // the /C= values, in order, one night
  // The host's answers for the check, from the board's disk (its inodes).
  std::function<void(MemoryDisk&, TestProbe&)> host = [](MemoryDisk&, TestProbe&) {};
  std::vector<std::string> waits = {};  // the locks the night would wait for
};

// The same night twice: on the disk itself, and as a check on a host below that sees no write.
// The consoles, exit statuses, page names and bytes, and every file of the night's directories
// are the same.
TEST(CheckDisk, TheChecksRunsAreTheNightsWithNothingWritten) {
  const auto demo_pages = [](MemoryDisk& disk) {
    three_conferences(disk);
    for (const char* page : {"MAIN.NWS", "MAING.NWS", "MAINC.NWS", "MAINR.NWS"})
      disk.add_file(std::string("/board/NEWS/") + page, std::string("earlier ") + page + "\r\n");
  };
  const Case cases[] = {
      {"three conferences, one failing, one undefined", three_conferences, {"1", "2", "3", "4"}},
      {"earlier pages replaced", demo_pages, {"1", "2", "1"}},
      {"no exchange and no hard links: the earlier pages moved aside",
       [&](MemoryDisk& disk) {
         demo_pages(disk);
         disk.refuse_exchange();
         disk.refuse_hard_links();
       },
       {"1"}},
      {"no unnamed files: named temporaries",
       [&](MemoryDisk& disk) {
         demo_pages(disk);
         disk.refuse_unnamed();
       },
       {"1", "2"}},
      {"a stranger's page in a shared sticky news directory, judged as the night judges it",
       [&](MemoryDisk& disk) {
         demo_pages(disk);
         disk.set_owner("/board", 1000, 1000);
         disk.set_mode("/board/NEWS", 01777);
         disk.set_owner("/board/NEWS/MAING.NWS", 2000, 2000);
         disk.set_running_user(1000);
       },
       {"1"}},
      {"root that may not override owners: a leftover of the board's user in its sticky news "
       "directory",
       [](MemoryDisk& disk) {
         three_conferences(disk);
         disk.add_file("/board/NEWS/.bultex-00000000000000bb.tmp", "half a page");
         disk.set_owner("/board/NEWS/.bultex-00000000000000bb.tmp", 1000, 1000);
         disk.set_mode("/board/NEWS", 01777);
         disk.set_owner("/board/NEWS", 1000, 1000);
         disk.set_root_overrides_owners(false);
       },
       {"1"}},
      {"a crashed run's backup put back, its temporary removed",
       [](MemoryDisk& disk) {
         three_conferences(disk);
         disk.add_file("/board/NEWS/MAING.NWS", "earlier G\r\n");
         disk.add_file("/board/NEWS/.bultex-00000000000000aa.MAIN.NWS.bak", "earlier main\r\n");
         disk.add_file("/board/NEWS/.bultex-00000000000000bb.tmp", "half a page");
         disk.set_mode("/board/NEWS/.bultex-00000000000000aa.MAIN.NWS.bak", 0644);
       },
       {"1"}},
      {"another run's lock held: the night waits, the check says so",
       [](MemoryDisk& disk) {
         three_conferences(disk);
         disk.add_file("/board/.bultex-run.lock", "");
         disk.hold_file_lock_elsewhere("/board/.bultex-run.lock");
       },
       {"1"},
       [](MemoryDisk& disk, TestProbe& probe) {
         HostStat st;
         ASSERT_EQ(disk.look("/board/.bultex-run.lock", st), 0);
         probe.locked.insert({st.device, st.inode});
       },
       {"/board/.bultex-run.lock"}},
      {"a news directory the run may not write",
       [](MemoryDisk& disk) {
         three_conferences(disk);
         disk.fail_next(MemoryDisk::Op::open_unnamed, "/board/NEWS", EROFS, 100);
         disk.fail_next(MemoryDisk::Op::open_lock_file, "/board/NEWS", EROFS, 100);
       },
       {"1"},
       [](MemoryDisk&, TestProbe& probe) { probe.refused_dirs["/board/NEWS"] = EROFS; }},
      {"a working directory the run may not write",
       [](MemoryDisk& disk) {
         three_conferences(disk);
         disk.fail_next(MemoryDisk::Op::open, "/board/MATCH.$$$", EACCES, 100);
         disk.fail_next(MemoryDisk::Op::open_lock_file, "/board/", EACCES, 100);
       },
       {"1"},
       [](MemoryDisk&, TestProbe& probe) { probe.refused_dirs["/board"] = EACCES; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk night;
    c.board(night);
    MemoryDisk below;
    c.board(below);
    Untouched untouched(below);
    TestProbe probe;
    c.host(below, probe);
    CheckDisk check(below, probe);
    std::vector<std::string> waits;
    for (const char* conference : c.runs) {
      const std::string option = std::string("/C=") + conference;
      int night_status = -1, check_status = -2;
      const std::string night_console = run(night, option, &night_status);
      EXPECT_EQ(run(check, option, &check_status), night_console) << option;
      EXPECT_EQ(check_status, night_status) << option;
      for (std::string& wait : check.take_waits()) waits.push_back(std::move(wait));
    }
    EXPECT_EQ(waits, c.waits);
    for (const char* dir : {"/board", "/board/NEWS"}) {
      const std::vector<std::string> listed = night.names(dir);
      const std::set<std::string> night_names(listed.begin(), listed.end());
      EXPECT_EQ(names(check, dir), night_names) << dir << "\n" << night.dump();
      for (const std::string& name : night_names) {
        const std::string path = std::string(dir) + "/" + name;
        HostStat st;
        if (night.stat(path, st) != 0 || st.kind != HostKind::regular) continue;
        EXPECT_EQ(contents(check, path), night.contents(path)) << path;
      }
    }
    untouched.verify();
  }
}

// What the writes made answers every look as the disk itself would: a file made, replaced in
// place, renamed, linked twice and removed.
TEST(CheckDisk, TheWritesKeptInMemoryAnswerEveryLook) {
  MemoryDisk below;
  below.add_file("/board/A", "real a");
  below.add_file("/board/B", "real b");
  below.add_symlink("/board/L", "/board/A");
  below.add_dir("/other");
  Untouched untouched(below);
  TestProbe probe;
  CheckDisk disk(below, probe);

  int h = -1;
  ASSERT_EQ(disk.open("/board/A", HostOpen::write_truncate, h), 0);
  EXPECT_EQ(disk.write(h, "new a", 5), 5);
  HostStat written, real_a;
  ASSERT_EQ(disk.stat_handle(h, written), 0);
  ASSERT_EQ(below.stat("/board/A", real_a), 0);
  EXPECT_EQ(written.inode, real_a.inode);  // written in place: the same file
  EXPECT_EQ(disk.close(h), 0);
  EXPECT_EQ(contents(disk, "/board/L"), "new a");  // through the real link
  EXPECT_EQ(contents(below, "/board/A"), "real a");

  EXPECT_EQ(disk.open("/board/B", HostOpen::create_exclusive, h), EEXIST);
  EXPECT_EQ(disk.link("/board/B", "/board/B2"), 0);
  EXPECT_EQ(disk.rename("/board/B", "/board/C"), 0);
  EXPECT_EQ(disk.exchange("/board/A", "/board/C"), 0);
  EXPECT_EQ(contents(disk, "/board/A"), "real b");
  EXPECT_EQ(contents(disk, "/board/C"), "new a");
  EXPECT_EQ(contents(disk, "/board/B2"), "real b");
  EXPECT_EQ(contents(disk, "/board/B"), "(none)");
  EXPECT_EQ(disk.rename("/board/B", "/board/D"), ENOENT);
  EXPECT_EQ(disk.link("/board/A", "/board/B2"), EEXIST);
  EXPECT_EQ(disk.unlink("/board/B2"), 0);
  EXPECT_EQ(disk.unlink("/board/B2"), ENOENT);
  EXPECT_EQ(names(disk, "/board"), (std::set<std::string>{"A", "C", "L"}));

  ASSERT_EQ(disk.open_unnamed("/board", h), 0);
  EXPECT_EQ(names(disk, "/board").size(), 3u);  // no name until it is given one
  EXPECT_EQ(disk.link_unnamed(h, "/board/C"), EEXIST);
  EXPECT_EQ(disk.link_unnamed(h, "/board/N"), 0);
  EXPECT_EQ(disk.close(h), 0);
  HostStat made;
  ASSERT_EQ(disk.look("/board/N", made), 0);
  EXPECT_EQ(made.permissions, 0600u);

  // A directory the writes changed has stamps of now, too fresh to go by; one they did not
  // keeps its own.
  DirTimes t;
  ASSERT_EQ(disk.directory_times("/board", t), 0);
  EXPECT_EQ(t.modified_ns, t.now_ns);
  DirTimes other, real_other;
  ASSERT_EQ(disk.directory_times("/other", other), 0);
  ASSERT_EQ(below.directory_times("/other", real_other), 0);
  EXPECT_EQ(other.modified_ns, real_other.modified_ns);
  EXPECT_LT(other.modified_ns, other.now_ns);
  untouched.verify();
  EXPECT_GT(disk.changed_entries(), 0u);
}

// What a write meets in the check is what it meets in the night, the rules of the disk and the
// kernel's alike: in a sticky directory of the board's user that others may write, a root that
// may not override owners and an ordinary user (3000) each remove, replace and write in place
// the files of root, of the directory's owner, of the user and of a stranger.
TEST(CheckDisk, EachWriteMeetsWhatTheNightsWouldMeet) {
  const auto board = [](MemoryDisk& disk, uint32_t user) {
    disk.add_dir("/board/NEWS");
    disk.set_mode("/board/NEWS", 01777);
    disk.set_owner("/board/NEWS", 1000, 1000);
    const std::pair<const char*, uint32_t> files[] = {
        {"ROOTS", 0}, {"BOARDS", 1000}, {"USERS", 3000}, {"STRANGERS", 2000}};
    for (const auto& [name, owner] : files) {
      const std::string path = std::string("/board/NEWS/") + name;
      disk.add_file(path, "earlier");
      disk.set_owner(path, owner, owner);
      disk.set_mode(path, 0666);
    }
    disk.set_root_overrides_owners(false);
    disk.set_running_user(user);
  };
  const std::function<int(Disk&, const std::string&)> writes[] = {
      [](Disk& disk, const std::string& path) { return disk.unlink(path); },
      [](Disk& disk, const std::string& path) { return disk.rename("/board/NEWS/BOARDS", path); },
      [](Disk& disk, const std::string& path) { return disk.rename(path, "/board/NEWS/NEW"); },
      [](Disk& disk, const std::string& path) { return disk.may_replace(path); },
      [](Disk& disk, const std::string& path) {
        int handle = -1;
        const int err = disk.open(path, HostOpen::write_truncate, handle);
        if (err == 0) disk.close(handle);
        return err;
      },
  };
  for (const uint32_t user : {0u, 3000u}) {
    for (const char* name : {"ROOTS", "BOARDS", "USERS", "STRANGERS", "MISSING"}) {
      for (std::size_t i = 0; i < std::size(writes); ++i) {
        SCOPED_TRACE(std::to_string(user) + " " + name + " write " + std::to_string(i));
        MemoryDisk night;
        board(night, user);
        MemoryDisk below;
        board(below, user);
        Untouched untouched(below);
        TestProbe probe;
        CheckDisk check(below, probe);
        const std::string path = std::string("/board/NEWS/") + name;
        const int want = writes[i](night, path);
        EXPECT_EQ(writes[i](check, path), want);
        EXPECT_EQ(names(check, "/board/NEWS"), names(night, "/board/NEWS"));
        untouched.verify();
      }
    }
  }
}

// With a keep below the pages' size but above the work files', the runs print the same, the pages
// have their lengths, and their bytes beyond the keep read as zeros.
TEST(CheckDisk, BytesBeyondTheKeepCostOnlyTheirLength) {
  MemoryDisk night;
  three_conferences(night);
  MemoryDisk below;
  three_conferences(below);
  Untouched untouched(below);
  TestProbe probe;
  constexpr uint64_t kKeep = 200;  // the match lists are 42 bytes, each page over 1,000
  CheckDisk check(below, probe, kKeep);
  for (const char* option : {"/C=1", "/C=2", "/C=3"}) {
    EXPECT_EQ(run(check, option), run(night, option)) << option;
  }
  const std::string page = night.contents("/board/NEWS/MAINR.NWS");
  const std::string kept = contents(check, "/board/NEWS/MAINR.NWS");
  ASSERT_GT(page.size(), kKeep);
  EXPECT_EQ(kept.size(), page.size());
  EXPECT_EQ(kept.substr(0, kKeep), page.substr(0, kKeep));
  EXPECT_EQ(kept.substr(kKeep), std::string(page.size() - kKeep, '\0'));
  EXPECT_GT(check.unkept_reads(), 0u);
  untouched.verify();
}

// A lock file made by the check is held among the check's own handles; another run's lock is
// waited for only in words.
TEST(CheckDisk, LocksAreNeverTakenOnTheDiskBelow) {
  MemoryDisk below;
  below.add_file("/board/held", "");
  Untouched untouched(below);
  TestProbe probe;
  HostStat st;
  ASSERT_EQ(below.look("/board/held", st), 0);
  probe.locked.insert({st.device, st.inode});
  CheckDisk disk(below, probe);

  int mine = -1, again = -1, held = -1;
  bool made = false;
  ASSERT_EQ(disk.open_lock_file("/board/.lock", mine, made), 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(disk.try_lock(mine), 0);
  ASSERT_EQ(disk.open_lock_file("/board/.lock", again, made), 0);
  EXPECT_FALSE(made);
  EXPECT_EQ(disk.try_lock(again), EWOULDBLOCK);
  EXPECT_EQ(disk.names_lock_file(mine, "/board/.lock"), 0);
  EXPECT_EQ(disk.remove_lock_file(mine, "/board/.lock"), 0);
  EXPECT_EQ(disk.names_lock_file(again, "/board/.lock"), ESTALE);
  disk.close(again);
  disk.close(mine);

  ASSERT_EQ(disk.open_lock_file("/board/held", held, made), 0);
  EXPECT_FALSE(made);
  EXPECT_EQ(disk.try_lock(held), EWOULDBLOCK);
  sigset_t none;
  sigemptyset(&none);
  EXPECT_EQ(disk.wait_lock(held, none), 0);
  EXPECT_EQ(disk.take_waits(), std::vector<std::string>{"/board/held"});
  disk.close(held);

  probe.refused_dirs["/board"] = EACCES;  // as where no lock file can be made
  EXPECT_EQ(disk.open_lock_file("/board/.lock", mine, made), EACCES);
  untouched.verify();
}

}  // namespace
}  // namespace bultex
