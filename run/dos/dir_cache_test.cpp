#include "run/dos/dir_cache.h"

#include <cctype>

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
  EXPECT_TRUE(listing.may_hold_twins());
}

// Whether a listing may hold twins: false must prove that it holds none, whatever the adds and
// removals on the way.
TEST(DirListing, KnowsWhenItHoldsNoTwins) {
  std::vector<std::string> names;
  names.reserve(5000);
  for (int i = 0; i < 5000; ++i) names.push_back("msg" + std::to_string(10000 + i) + ".001");
  DirListing listing(packed(names));
  EXPECT_FALSE(listing.may_hold_twins());
  for (int i = 0; i < 5000; i += 3) listing.remove(names[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 5000; i += 3) listing.add("MSG" + std::to_string(10000 + i) + ".001");
  EXPECT_FALSE(listing.may_hold_twins());  // each name back in another case: still one of each
  listing.add("Msg10001.001");
  EXPECT_TRUE(listing.may_hold_twins());
  listing.assign(packed({"a", "b", "A.B"}));
  EXPECT_FALSE(listing.may_hold_twins());
  listing.assign(packed({"a", "b", "B"}));
  EXPECT_TRUE(listing.may_hold_twins());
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
  ASSERT_EQ(cache.reread("/srv/bbs/board", "B", one), 0);
  EXPECT_TRUE(one->find("B"));

  DirListing* none = nullptr;
  EXPECT_EQ(cache.get("/srv/bbs/board/a", none), ENOTDIR);
  EXPECT_EQ(cache.get("/srv/nothing", none), ENOENT);
}

// A reread does nothing when the directory's stamps prove that nothing changed since the
// listing; otherwise it lists the directory again, or, in a directory large against the number of
// spellings of the name, looks the spellings up. A case twin made since is always found. How it
// went shows in read faults injected for the listing and for the lookups.
TEST(DirCache, RereadFindsATwinMadeSinceTheListing) {
  enum Way { nothing, lists, looks_up };
  struct Case {
    const char* what;
    bool big;            // 300 entries beside the configuration file
    const char* name;    // to be created
    bool clock_stopped;  // every change and look in one tick of the file system's clock
    bool twin_made;
    bool stamps_unreadable;
    Way way;
  };
  const Case cases[] = {
      {"nothing changed", false, "MATCH.$$$", false, false, false, nothing},
      {"a twin was made since", false, "MATCH.$$$", false, true, false, lists},
      {"a twin was made in the tick of the listing", false, "MATCH.$$$", true, true, false, lists},
      {"the listing came in the tick of the last change", false, "MATCH.$$$", true, false, false,
       lists},
      {"the stamps could not be read", false, "MATCH.$$$", false, false, true, lists},
      {"big: nothing changed", true, "MATCH.$$$", false, false, false, nothing},
      {"big: a twin was made since", true, "MATCH.$$$", false, true, false, looks_up},
      {"big: a twin in the tick of the listing", true, "MATCH.$$$", true, true, false, looks_up},
      {"big: no twin, in the tick of the last change", true, "MATCH.$$$", true, false, false,
       looks_up},
      {"big: too many spellings", true, "NEWSFILE.TXT", false, true, false, lists},
  };
  enum Fault { no_fault, listing_fails, lookup_fails };
  for (const Case& c : cases) {
    for (const Fault fault : {no_fault, listing_fails, lookup_fails}) {
      MemoryDisk disk("/board");
      disk.add_file("/board/BULTEX.CFG", "");
      if (c.big) {
        for (int i = 0; i < 300; ++i) disk.add_file("/board/msg" + std::to_string(10000 + i), "");
      }
      if (c.clock_stopped) disk.stop_directory_clock();
      if (c.stamps_unreadable) disk.fail_next(MemoryDisk::Op::directory_times, "", ENOSYS);
      DirCache cache(disk);
      DirListing* listing = nullptr;
      ASSERT_EQ(cache.get("/board", listing), 0);
      std::string twin(c.name);  // "mAtch.$$$"
      for (char& ch : twin) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      twin[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(twin[1])));
      if (c.twin_made) disk.add_file("/board/" + twin, "");
      if (fault == listing_fails) disk.fail_next(MemoryDisk::Op::list, "", EIO);
      if (fault == lookup_fails) disk.fail_next(MemoryDisk::Op::look, "", EIO);
      const int err = cache.reread("/board", c.name, listing);
      if (fault == listing_fails && c.way == lists) {
        EXPECT_EQ(err, EIO) << c.what;
        continue;
      }
      // A failed lookup falls back on a listing.
      ASSERT_EQ(err, 0) << c.what << " fault " << fault;
      EXPECT_EQ(found(*listing, c.name), c.twin_made ? twin : "(none)") << c.what;
    }
  }
}

// Looking up the spellings puts the listing right for that name only: entries of it made or
// removed since are found or gone; every other name stays as it was read.
TEST(DirCache, LookingUpTheSpellingsOfANameCorrectsThatNameOnly) {
  MemoryDisk disk("/board");
  for (int i = 0; i < 300; ++i) disk.add_file("/board/msg" + std::to_string(10000 + i), "");
  disk.add_file("/board/match.$$$", "");
  DirCache cache(disk);
  DirListing* listing = nullptr;
  ASSERT_EQ(cache.get("/board", listing), 0);
  ASSERT_EQ(disk.unlink("/board/match.$$$"), 0);
  disk.add_file("/board/MATCH.$$$", "");
  disk.add_file("/board/other", "");
  ASSERT_EQ(cache.reread("/board", "MATCH.$$$", listing), 0);
  EXPECT_EQ(found(*listing, "match.$$$"), "MATCH.$$$");
  EXPECT_EQ(found(*listing, "OTHER"), "(none)");
  // The stamps say nothing about the rest any more: the next reread looks again.
  disk.add_file("/board/Match.@@@", "");
  ASSERT_EQ(cache.reread("/board", "MATCH.@@@", listing), 0);
  EXPECT_EQ(found(*listing, "MATCH.@@@"), "Match.@@@");
}

}  // namespace
}  // namespace bultex
