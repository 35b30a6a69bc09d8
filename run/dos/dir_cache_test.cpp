#include "run/dos/dir_cache.h"

#include <gtest/gtest.h>

#include "testing/memory_disk.h"

namespace bultex {
namespace {

std::string packed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + '\0';
  return out;
}

std::string found(const DirListing& listing, std::string_view asked) {
  const std::optional<std::size_t> i = listing.find(asked);
  return i ? std::string(listing.name(*i)) : std::string("(none)");
}

TEST(DirListing, CaseTwinsPickTheExactSpellingElseTheSmallest) {
  DirListing listing(packed({"main.nws", "Main.nws", "MAIN.NWS", "other"}));
  struct Case {
    const char* asked;
    const char* entry;
  };
  const Case cases[] = {
      {"MAIN.NWS", "MAIN.NWS"},                            // as asked
      {"main.nws", "main.nws"}, {"mAIN.NWS", "MAIN.NWS"},  // else the byte-wise smallest
      {"OTHER", "other"},       {"MAIN", "(none)"},
  };
  for (const Case& c : cases) EXPECT_EQ(found(listing, c.asked), c.entry) << c.asked;

  listing.remove("MAIN.NWS");
  EXPECT_EQ(found(listing, "MAIN.NWS"), "Main.nws");
  listing.add("MAIN.NWS");  // back, at the end of the order
  EXPECT_EQ(found(listing, "MAIN.NWS"), "MAIN.NWS");
  EXPECT_EQ(listing.name(listing.size() - 1), "MAIN.NWS");
}

TEST(DirListing, SixtyFiveThousandNamesThroughAddsAndRemovals) {
  std::vector<std::string> names;
  names.reserve(65000);
  for (int i = 0; i < 65000; ++i) names.push_back("msg" + std::to_string(10000 + i) + ".001");
  DirListing listing(packed(names));
  for (int i = 0; i < 65000; i += 2) listing.remove(names[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 20000; ++i) listing.add("NEW" + std::to_string(i));
  for (int i = 0; i < 65000; ++i) {
    const std::string asked = "MSG" + std::to_string(10000 + i) + ".001";
    EXPECT_EQ(listing.find(asked).has_value(), i % 2 == 1) << asked;
  }
  for (int i = 0; i < 20000; ++i) EXPECT_TRUE(listing.find("new" + std::to_string(i))) << i;
  // Removed entries keep their place in the order; every name stays where it was listed.
  EXPECT_EQ(listing.size(), 85000u);
  EXPECT_TRUE(listing.removed(0));
  EXPECT_EQ(listing.name(1), names[1]);
}

TEST(DirCache, OneListingPerDirectoryWhateverThePathSpelling) {
  MemoryDisk disk("/srv/bbs/board");
  disk.add_file("/srv/bbs/board/a", "");
  disk.add_symlink("/srv/link", "/srv/bbs");
  DirCache cache(disk);
  DirListing* one = nullptr;
  DirListing* two = nullptr;
  ASSERT_EQ(cache.get("/srv/bbs/board", one), 0);
  ASSERT_EQ(cache.get("/srv/link/board", two), 0);
  EXPECT_EQ(one, two);
  // Kept for the run: a later change by someone else is seen only by a new read.
  disk.add_file("/srv/bbs/board/b", "");
  ASSERT_EQ(cache.get("/srv/bbs/board", one), 0);
  EXPECT_FALSE(one->find("B"));
  ASSERT_EQ(cache.reread("/srv/bbs/board", one), 0);
  EXPECT_TRUE(one->find("B"));

  DirListing* none = nullptr;
  EXPECT_EQ(cache.get("/srv/bbs/board/a", none), ENOTDIR);
  EXPECT_EQ(cache.get("/srv/nothing", none), ENOENT);
}

// A reread lists the directory again unless its stamps prove that nothing changed since the
// listing; a case twin made since is always found. Whether it listed again shows in a read fault
// injected for the reread.
TEST(DirCache, RereadListsAgainUnlessTheStampsProveNothingChanged) {
  struct Case {
    const char* what;
    bool clock_stopped;  // every change and look in one tick of the file system's clock
    bool twin_made;
    bool stamps_unreadable;
    bool lists_again;
  };
  const Case cases[] = {
      {"nothing changed", false, false, false, false},
      {"a twin was made since", false, true, false, true},
      {"a twin was made in the tick of the listing", true, true, false, true},
      {"the listing came in the tick of the last change", true, false, false, true},
      {"the stamps could not be read", false, false, true, true},
  };
  for (const Case& c : cases) {
    for (const bool read_fails : {false, true}) {
      MemoryDisk disk("/board");
      disk.add_file("/board/BULTEX.CFG", "");
      if (c.clock_stopped) disk.stop_directory_clock();
      if (c.stamps_unreadable) disk.fail_next(MemoryDisk::Op::directory_times, "", ENOSYS);
      DirCache cache(disk);
      DirListing* listing = nullptr;
      ASSERT_EQ(cache.get("/board", listing), 0);
      if (c.twin_made) disk.add_file("/board/match.$$$", "");
      if (read_fails) disk.fail_next(MemoryDisk::Op::list, "", EIO);
      const int err = cache.reread("/board", listing);
      if (read_fails) {
        EXPECT_EQ(err, c.lists_again ? EIO : 0) << c.what;
      } else {
        ASSERT_EQ(err, 0) << c.what;
        EXPECT_EQ(found(*listing, "MATCH.$$$"), c.twin_made ? "match.$$$" : "(none)") << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace bultex
