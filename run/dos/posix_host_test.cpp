// The real host on a scratch directory: the calls each method makes, where a wrong flag or a
// wrong call would follow a link, replace an entry or lose a name.
#include "run/dos/posix_host.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/calls_for_test.h"
#include "testing/scratch_dir.h"

namespace bultex {
namespace {

using Calls = posix::SystemCalls;
namespace fs = std::filesystem;

// A scratch directory held by the real host: file, sub/inner, and links to_file -> file,
// to_sub -> sub, dangling -> missing.
class PosixHostTest : public ::testing::Test {
 protected:
  // put makes no directories and says nothing when it fails, so sub has to be there before
  // sub/inner is written. The tree is built with the standard library, which leaves the host's own
  // calls to the tests.
  void SetUp() override {
    put("file", "file bytes");
    fs::create_directory(scratch_.path("sub"));
    put("sub/inner", "inner bytes");
    fs::create_symlink("file", scratch_.path("to_file"));
    fs::create_directory_symlink("sub", scratch_.path("to_sub"));
    fs::create_symlink("missing", scratch_.path("dangling"));
    // The root takes absolute names, which is how the scratch path gets in. A fatal failure here
    // keeps the test's body from running, so the tests may use dir_ without a null check.
    ASSERT_EQ(host_.root().open_dir(scratch_.root(), DirOpen::path, dir_), 0);
  }
  void put(const std::string& rel, const std::string& bytes) const {
    std::ofstream(scratch_.path(rel), std::ios::binary) << bytes;
  }
  // A missing file reads as "" just as an empty one does, so a test that cares about the
  // difference asks fs::exists as well.
  std::string contents(const std::string& rel) const {
    std::ifstream in(scratch_.path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // EXPECT and not ASSERT, which cannot stand in a function that returns a value. A failed opening
  // is therefore reported and the pointer still handed back.
  std::unique_ptr<HostFile> opened(const std::string& name, FileOpen how = FileOpen::read) {
    std::unique_ptr<HostFile> file;
    EXPECT_EQ(dir_->open(name, how, 0644, file), 0) << name;
    return file;
  }
  // packed holds names that each end in a NUL: for "b\0a\0" at goes 0, 2, 4 and stops at the size.
  // A last name without its NUL would make find return npos, and npos + 1 is 0, so the walk would
  // start over without end.
  static std::vector<std::string> sorted(const std::string& packed) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < packed.size(); at = packed.find('\0', at) + 1) {
      names.emplace_back(packed.c_str() + at);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first, so destroyed last: the directory handle and the host are gone before the
  // scratch directory goes.
  ScratchDir scratch_{"bultex-host"};
  PosixHost host_;
  std::unique_ptr<HostDir> dir_;
};

TEST_F(PosixHostTest, LinksAtTheNameOrOnTheWayAreRefused) {
  std::unique_ptr<HostDir> d;
  std::unique_ptr<HostFile> f;
  std::string target;
  HostStat st;
  // The answer depends on the kind of opening: a link opened as a file gives ELOOP, one opened as
  // a directory ENOTDIR, and the beneath calls give ELOOP for both. Exclusive creation finds the
  // link itself, hence EEXIST. The lambdas run in the loop below and share the outputs above.
  const struct {
    const char* what;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"open read", [&] { return dir_->open("to_file", FileOpen::read, 0, f); }, ELOOP},
      {"open write", [&] { return dir_->open("to_file", FileOpen::write, 0, f); }, ELOOP},
      {"create at a dangling link",
       [&] { return dir_->open("dangling", FileOpen::create, 0600, f); }, EEXIST},
      {"create_read at a dangling link",
       [&] { return dir_->open("dangling", FileOpen::create_read, 0600, f); }, EEXIST},
      {"unnamed in a linked directory",
       [&] { return dir_->open("to_sub", FileOpen::unnamed, 0, f); }, ENOTDIR},
      {"open_dir path", [&] { return dir_->open_dir("to_sub", DirOpen::path, d); }, ENOTDIR},
      {"open_dir read", [&] { return dir_->open_dir("to_sub", DirOpen::read, d); }, ENOTDIR},
      {"dir_beneath at the end", [&] { return dir_->dir_beneath("to_sub", DirOpen::path, d); },
       ELOOP},
      {"dir_beneath read at the end", [&] { return dir_->dir_beneath("to_sub", DirOpen::read, d); },
       ELOOP},
      {"file_beneath on the way",
       [&] { return dir_->file_beneath("to_sub/inner", FileOpen::read, 0, f); }, ELOOP},
      {"file_beneath at the end",
       [&] { return dir_->file_beneath("to_file", FileOpen::read, 0, f); }, ELOOP},
      {"file_beneath create at a dangling link",
       [&] { return dir_->file_beneath("dangling", FileOpen::create, 0600, f); }, EEXIST},
      {"read_link of no link", [&] { return dir_->read_link("file", target, st); }, EAGAIN},
      {"read_link of nothing", [&] { return dir_->read_link("missing", target, st); }, ENOENT},
      {"entry_attribute of a link",
       [&] { return dir_->entry_attribute("to_file", "user.test", target); }, ENODATA},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // A creation that followed the dangling link would have made its target, whatever number it
  // returned.
  EXPECT_FALSE(fs::exists(scratch_.path("missing")));
  EXPECT_EQ(contents("file"), "file bytes");
}

TEST_F(PosixHostTest, TheSameOpeningsWithoutLinksReachTheirEntries) {
  std::unique_ptr<HostDir> sub;
  ASSERT_EQ(dir_->dir_beneath("sub", DirOpen::path, sub), 0);
  std::unique_ptr<HostFile> f;
  // Climbing with ".." is allowed, since links are what these calls refuse. A resolution confined
  // to the directory would fail here.
  ASSERT_EQ(sub->file_beneath("../file", FileOpen::read, 0, f), 0);
  char buffer[32];
  EXPECT_EQ(f->read(buffer, sizeof buffer), 10);
  ASSERT_EQ(host_.root().file_beneath(scratch_.path("sub/inner"), FileOpen::read, 0, f), 0);
  EXPECT_EQ(f->read(buffer, sizeof buffer), 11);
  std::unique_ptr<HostDir> same;
  // An empty rest means the directory itself, opened anew in another mode; the equal inodes below
  // show that it is the same one.
  ASSERT_EQ(sub->dir_beneath("", DirOpen::read, same), 0);
  HostStat one, two;
  ASSERT_EQ(sub->stat(one), 0);
  ASSERT_EQ(same->stat(two), 0);
  EXPECT_EQ(one.inode, two.inode);

  ASSERT_EQ(dir_->open("made", FileOpen::create, 0640, f), 0);
  EXPECT_EQ(f->write("new", 3), 3);
  // The second creation must fail and also leave the three bytes already written, which the next
  // line reads back.
  EXPECT_EQ(dir_->open("made", FileOpen::create, 0640, f), EEXIST);
  EXPECT_EQ(contents("made"), "new");
  ASSERT_EQ(dir_->open("file", FileOpen::write, 0, f), 0);
  ASSERT_EQ(f->truncate(), 0);
  EXPECT_EQ(contents("file"), "");

  // The link itself and its target, and the times of an entry as the kernel keeps them.
  std::string target;
  HostStat link;
  ASSERT_EQ(dir_->read_link("to_file", target, link), 0);
  EXPECT_EQ(target, "file");
  EXPECT_EQ(link.kind, HostKind::link);
  struct stat st {};
  ASSERT_EQ(::lstat(scratch_.path("file").c_str(), &st), 0);
  HostStat looked;
  ASSERT_EQ(host_.root().look(scratch_.path("file"), looked), 0);
  EXPECT_EQ(looked.inode, st.st_ino);
  // Seconds and nanoseconds go into one count: 2 s and 5 ns make 2'000'000'005. Comparing the
  // whole number catches a stat that drops the part below a second.
  EXPECT_EQ(looked.modified_ns, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  EXPECT_EQ(looked.changed_ns, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
  // The root is held as AT_FDCWD, which by itself would mean the working directory, so its stat
  // has to name "/" explicitly.
  HostStat root;
  ASSERT_EQ(host_.root().stat(root), 0);
  ASSERT_EQ(::stat("/", &st), 0);
  EXPECT_EQ(root.inode, st.st_ino);
}

TEST_F(PosixHostTest, RenameReplacesRefusesOrExchanges) {
  std::unique_ptr<HostDir> sub;
  ASSERT_EQ(dir_->open_dir("sub", DirOpen::path, sub), 0);
  put("a", "A");
  put("b", "B");
  // The two contents are read as one string, a first: the refusal leaves "AB", the exchange makes
  // it "BA", and the replacement then puts a's "B" under b and leaves no a.
  EXPECT_EQ(dir_->rename("a", *dir_, "b", Rename::no_replace), EEXIST);
  EXPECT_EQ(contents("a") + contents("b"), "AB");
  EXPECT_EQ(dir_->rename("a", *dir_, "b", Rename::exchange), 0);
  EXPECT_EQ(contents("a") + contents("b"), "BA");
  EXPECT_EQ(dir_->rename("a", *dir_, "b", Rename::replace), 0);
  EXPECT_FALSE(fs::exists(scratch_.path("a")));
  EXPECT_EQ(contents("b"), "B");
  EXPECT_EQ(dir_->rename("b", *sub, "b", Rename::no_replace), 0);
  EXPECT_EQ(contents("sub/b"), "B");
  // An exchange needs both entries. By now b has moved to sub as well, so neither name exists.
  EXPECT_EQ(sub->rename("missing", *dir_, "b", Rename::exchange), ENOENT);
}

TEST_F(PosixHostTest, ListingsGiveEveryEntryWithItsKindEachTime) {
  const std::vector<std::string> expected = {"dangling", "file", "sub", "to_file", "to_sub"};
  std::unique_ptr<HostDir> read;
  ASSERT_EQ(host_.root().open_dir(scratch_.root(), DirOpen::read, read), 0);
  // The same read handle comes twice because its directory stream is kept between listings:
  // without a rewind the second would come back empty. dir_ is held with DirOpen::path, which is
  // listed another way.
  for (HostDir* d : {read.get(), read.get(), dir_.get()}) {
    std::string names;
    std::vector<EntryKind> kinds;
    ASSERT_EQ(d->list(names, kinds), 0);
    EXPECT_EQ(sorted(names), expected);
    ASSERT_EQ(kinds.size(), expected.size());
    // kinds[i] belongs to the i-th name as packed, so this walks names in their own order and not
    // in the sorted one.
    for (std::size_t i = 0, at = 0; i < kinds.size(); ++i, at = names.find('\0', at) + 1) {
      const std::string name = names.c_str() + at;
      const EntryKind kind = name == "file"  ? EntryKind::regular
                             : name == "sub" ? EntryKind::directory
                                             : EntryKind::link;
      // Some filesystems do not tell an entry's kind in the listing, so unknown is accepted and a
      // wrong kind is not.
      if (kinds[i] != EntryKind::unknown) {
        EXPECT_EQ(kinds[i], kind) << name;
      }
    }
  }
  EXPECT_EQ(read->sync(), 0);
}

TEST_F(PosixHostTest, AnUnnamedFileIsGivenItsNameOnce) {
  std::unique_ptr<HostFile> file;
  // The mode passed is 0, yet the permissions checked below are read and write for the owner: an
  // unnamed file does not take them from the caller.
  const int err = dir_->open(".", FileOpen::unnamed, 0, file);
  // The filesystem may have no unnamed files (EOPNOTSUPP), and a kernel that does not know the
  // flag sees a directory opened for writing (EISDIR).
  if (err == EOPNOTSUPP || err == EISDIR) GTEST_SKIP() << "no unnamed files here";
  ASSERT_EQ(err, 0);
  EXPECT_EQ(file->write("page", 4), 4);
  std::unique_ptr<HostDir> sub;
  ASSERT_EQ(dir_->open_dir("sub", DirOpen::path, sub), 0);
  EXPECT_EQ(sub->link_file(*file, "page"), 0);
  std::unique_ptr<HostFile> beneath;
  ASSERT_EQ(dir_->file_beneath("sub", FileOpen::unnamed, 0, beneath), 0);
  EXPECT_EQ(dir_->link_file(*beneath, "beneath"), 0);
  EXPECT_EQ(fs::status(scratch_.path("beneath")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Giving a name does not replace an entry that has it; the contents of file are checked below
  // for that.
  EXPECT_EQ(dir_->link_file(*file, "file"), EEXIST);
  EXPECT_EQ(contents("sub/page"), "page");
  EXPECT_EQ(contents("file"), "file bytes");
  EXPECT_EQ(fs::status(scratch_.path("sub/page")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A second name for a named file, and the first one taken away.
  EXPECT_EQ(sub->link("page", *dir_, "again"), 0);
  EXPECT_EQ(sub->unlink("page"), 0);
  EXPECT_EQ(contents("again"), "page");
  EXPECT_FALSE(fs::exists(scratch_.path("sub/page")));
}

TEST_F(PosixHostTest, AttributesLongerThanTheFirstRoomAreReadWhole) {
  std::unique_ptr<HostFile> file = opened("file");
  const std::string value(300, 'v');
  const int err = file->set_attribute("user.test", value);
  if (err == ENOTSUP || err == EOPNOTSUPP) GTEST_SKIP() << "no extended attributes here";
  ASSERT_EQ(err, 0);
  std::string out;
  EXPECT_EQ(dir_->entry_attribute("file", "user.test", out), 0);
  EXPECT_EQ(out, value);
  EXPECT_EQ(host_.root().entry_attribute(scratch_.path("file"), "user.test", out), 0);
  EXPECT_EQ(out, value);
  EXPECT_EQ(file->attribute("user.test", out), 0);
  EXPECT_EQ(out, value);
  // An attribute that is not there is an error of its own, distinct from one with an empty value.
  EXPECT_EQ(file->attribute("user.none", out), ENODATA);
  std::vector<HostAttribute> all;
  ASSERT_EQ(file->attributes(all), 0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "user.test");
  EXPECT_EQ(all[0].value, value);
}

// An interrupted call is made again, and the method answers as if nothing had happened.
template <auto Member>
void expect_made_again(const char* what, const std::function<int()>& call) {
  // The table is replaced for this one call. Two calls are the interrupted one and its repeat, so
  // this fits a method that needs Member just once when nothing interrupts it.
  CallsForTest calls;
  calls.interrupt<Member>();
  EXPECT_EQ(call(), 0) << what;
  EXPECT_EQ(calls.calls_made<Member>(), 2) << what;
}

// The steps build on one another: the first opening gives the f that read and try_lock use, the
// rename turns file into moved, the link brings file back, and the unlink takes moved away.
TEST_F(PosixHostTest, InterruptedCallsAreMadeAgain) {
  std::unique_ptr<HostDir> d;
  std::unique_ptr<HostFile> f;
  std::string target;
  HostStat st;
  char buffer[16];
  expect_made_again<&Calls::openat>("open",
                                    [&] { return dir_->open("file", FileOpen::read, 0, f); });
  expect_made_again<&Calls::read>("read",
                                  [&] { return f->read(buffer, sizeof buffer) == 10 ? 0 : -1; });
  expect_made_again<&Calls::flock>("try_lock", [&] { return f->try_lock(); });
  expect_made_again<&Calls::openat2>("dir_beneath",
                                     [&] { return dir_->dir_beneath("sub", DirOpen::read, d); });
  expect_made_again<&Calls::fstatat>("look", [&] { return dir_->look("to_file", st); });
  expect_made_again<&Calls::readlinkat>("read_link",
                                        [&] { return dir_->read_link("to_file", target, st); });
  expect_made_again<&Calls::renameat2>(
      "rename", [&] { return dir_->rename("file", *dir_, "moved", Rename::no_replace); });
  expect_made_again<&Calls::linkat>("link", [&] { return dir_->link("moved", *dir_, "file"); });
  expect_made_again<&Calls::unlinkat>("unlink", [&] { return dir_->unlink("moved"); });
  expect_made_again<&Calls::write>("write", [&] {
    return dir_->open("new", FileOpen::create, 0600, f) == 0 && f->write("x", 1) == 1 ? 0 : -1;
  });
  // A single "x": the repeat wrote the byte once, not twice.
  EXPECT_EQ(contents("new"), "x");
}

// A handler that does nothing, and not SIG_IGN: an ignored signal is discarded and would not
// interrupt the wait.
void ignore_signal(int) {}

TEST_F(PosixHostTest, ALockWaitEndsAtASignalThatCameBeforeIt) {
  // Two openings, because a flock belongs to the opening and not to the process: these two contend
  // although one process holds both.
  std::unique_ptr<HostFile> holder = opened("file");
  std::unique_ptr<HostFile> waiter = opened("file");
  ASSERT_EQ(holder->try_lock(), 0);
  EXPECT_EQ(waiter->try_lock(), EWOULDBLOCK);

  struct sigaction quiet {};
  quiet.sa_handler = ignore_signal;
  struct sigaction earlier {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &earlier), 0);
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t before;
  // Blocked before it is raised, so the signal stays pending. before must leave SIGUSR1 open:
  // otherwise the wait below would not end, as holder keeps the lock.
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &usr1, &before), 0);
  ::raise(SIGUSR1);  // pending, held back until the wait opens it
  // The first try finds the lock held, then ppoll puts before in place, the pending signal arrives
  // at once and EINTR comes back.
  EXPECT_EQ(waiter->wait_lock(before), EINTR);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGUSR1, &earlier, nullptr);

  // This was the only descriptor of that opening, so closing it frees the lock and the next wait
  // succeeds at its first try.
  EXPECT_EQ(holder->close(), 0);
  EXPECT_EQ(waiter->wait_lock(before), 0);
}

}  // namespace
}  // namespace bultex
