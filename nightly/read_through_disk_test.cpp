// The check's disk: the program's own runs on it print what they print on the disk itself and
// leave in memory the pages they would leave there, while the disk below sees no write at all.
#include "nightly/read_through_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "run/run_program.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

// The disk below a check: every call a read goes through to the memory disk; every call that
// would change something fails the test.
class ReadOnly final : public Disk {
 public:
  explicit ReadOnly(MemoryDisk& disk) : d_(disk) {}
  int stat(const std::string& p, HostStat& out) override { return d_.stat(p, out); }
  int stat_handle(int h, HostStat& out) override { return d_.stat_handle(h, out); }
  int look(const std::string& p, HostStat& out) override { return d_.look(p, out); }
  int real_path(const std::string& p, std::string& out) override { return d_.real_path(p, out); }
  int list(const std::string& dir, std::string& n, std::vector<EntryKind>& k) override {
    return d_.list(dir, n, k);
  }
  int dos_attributes(const std::string& p, std::string& out) override {
    return d_.dos_attributes(p, out);
  }
  int open(const std::string& p, HostOpen how, int& h) override {
    if (how != HostOpen::read && how != HostOpen::read_entry) return refused("open to write " + p);
    return d_.open(p, how, h);
  }
  long read(int h, char* b, std::size_t n) override { return d_.read(h, b, n); }
  int close(int h) override { return d_.close(h); }
  int attributes(int h, std::vector<HostAttribute>& out) override { return d_.attributes(h, out); }
  int working_directory(std::string& out) override { return d_.working_directory(out); }
  int may_replace(const std::string& p) override { return d_.may_replace(p); }
  uint32_t user() override { return d_.user(); }
  uint64_t random_number() override { return d_.random_number(); }
  uint32_t new_file_permissions() override { return d_.new_file_permissions(); }
  int directory_times(const std::string& dir, DirTimes& out) override {
    return d_.directory_times(dir, out);
  }
  int entry_attributes(const std::string& p, std::string& out) override {
    return d_.entry_attributes(p, out);
  }
  int become_user(uint32_t u, uint32_t g) override { return d_.become_user(u, g); }

  int open_unnamed(const std::string& dir, int&) override { return refused("unnamed " + dir); }
  int link_unnamed(int, const std::string& p) override { return refused("link_unnamed " + p); }
  long write(int, const char*, std::size_t) override { return -refused("write"); }
  int sync(int) override { return refused("sync"); }
  int set_permissions(int, uint32_t) override { return refused("set_permissions"); }
  int set_owner(int, uint32_t, uint32_t) override { return refused("set_owner"); }
  int rename(const std::string& a, const std::string&) override { return refused("rename " + a); }
  int exchange(const std::string& a, const std::string&) override {
    return refused("exchange " + a);
  }
  int link(const std::string& a, const std::string&) override { return refused("link " + a); }
  int unlink(const std::string& p) override { return refused("unlink " + p); }
  int sync_directory(const std::string& d) override { return refused("sync_directory " + d); }
  int open_lock_file(const std::string& p, int&, bool&) override {
    return refused("open_lock_file " + p);
  }
  int try_lock(int) override { return refused("try_lock"); }
  int wait_lock(int, const sigset_t&) override { return refused("wait_lock"); }
  int set_attribute(int, const std::string& n, const std::string&) override {
    return refused("set_attribute " + n);
  }
  int names_lock_file(int, const std::string& p) override { return refused("names_lock " + p); }
  int remove_lock_file(int, const std::string& p) override { return refused("remove_lock " + p); }
  int start_writeback(int, uint64_t, uint64_t) override { return refused("start_writeback"); }

 private:
  int refused(const std::string& call) {
    ADD_FAILURE() << "a write reached the disk below: " << call;
    return EROFS;
  }
  MemoryDisk& d_;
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

// The same night twice: on the disk itself, and as a check on a disk below that refuses every
// write. The consoles, exit statuses, page names and bytes, and every file of the night's
// directories are the same.
TEST(ReadThroughDisk, TheChecksRunsAreTheNightsWithNothingWritten) {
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
    ReadOnly guard(below);
    TestProbe probe;
    c.host(below, probe);
    ReadThroughDisk check(guard, probe);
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
    EXPECT_EQ(below.change_lines(), std::vector<std::string>()) << below.dump();
    EXPECT_EQ(below.open_handles(), 0);
  }
}

// What the writes made answers every look as the disk itself would: a file made, replaced in
// place, renamed, linked twice and removed.
TEST(ReadThroughDisk, TheWritesKeptInMemoryAnswerEveryLook) {
  MemoryDisk below;
  below.add_file("/board/A", "real a");
  below.add_file("/board/B", "real b");
  below.add_symlink("/board/L", "/board/A");
  ReadOnly guard(below);
  TestProbe probe;
  ReadThroughDisk disk(guard, probe);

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

  // A directory the writes changed has no stamps to go by; one they did not keeps its own.
  DirTimes t;
  EXPECT_NE(disk.directory_times("/board", t), 0);
  below.add_dir("/other");
  EXPECT_EQ(disk.directory_times("/other", t), 0);
  EXPECT_EQ(below.change_lines(), std::vector<std::string>());
  EXPECT_GT(disk.changed_entries(), 0u);
}

// With a keep below the pages' size but above the work files', the runs print the same, the pages
// have their lengths, and their bytes beyond the keep read as zeros.
TEST(ReadThroughDisk, BytesBeyondTheKeepCostOnlyTheirLength) {
  MemoryDisk night;
  three_conferences(night);
  MemoryDisk below;
  three_conferences(below);
  ReadOnly guard(below);
  TestProbe probe;
  constexpr uint64_t kKeep = 200;  // the match lists are 42 bytes, each page over 1,000
  ReadThroughDisk check(guard, probe, kKeep);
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
  EXPECT_EQ(below.change_lines(), std::vector<std::string>());
}

// A lock file made by the check is held among the check's own handles; another run's lock is
// waited for only in words.
TEST(ReadThroughDisk, LocksAreNeverTakenOnTheDiskBelow) {
  MemoryDisk below;
  below.add_file("/board/held", "");
  ReadOnly guard(below);
  TestProbe probe;
  HostStat st;
  ASSERT_EQ(below.look("/board/held", st), 0);
  probe.locked.insert({st.device, st.inode});
  ReadThroughDisk disk(guard, probe);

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
  EXPECT_EQ(below.change_lines(), std::vector<std::string>());
  EXPECT_EQ(below.open_handles(), 0);
}

}  // namespace
}  // namespace bultex
