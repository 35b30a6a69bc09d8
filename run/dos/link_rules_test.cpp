#include "run/dos/link_rules.h"

#include <gtest/gtest.h>

namespace bultex {
namespace {

constexpr uint32_t kMe = 1000;
constexpr uint32_t kOwner = 2000;     // the directory's
constexpr uint32_t kStranger = 3000;  // anybody else

TEST(LinkRules, AnEntryInASharedStickyDirectoryIsTrustedOnlyFromItsUserOrTheDirectorysOwner) {
  struct Case {
    uint32_t mode;  // the directory's
    uint32_t entry_owner;
    bool trusted;
  };
  const Case cases[] = {
      // mode    entry      trusted
      {01777, kStranger, false},  // /tmp
      {01770, kStranger, false},  // group may write
      {01772, kStranger, false},  // others may write
      {01755, kStranger, true},   // only its owner may write
      {00777, kStranger, true},   // not sticky
      {01777, kMe, true},        {01777, kOwner, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_trusted(DirOwner{c.mode, kOwner}, c.entry_owner, kMe), c.trusted)
        << std::oct << c.mode << std::dec << " " << c.entry_owner;
  }
}

TEST(LinkRules, ALinkInASharedDirectoryIsFollowedOnlyFromItsUserOrTheDirectorysOwner) {
  struct Case {
    uint32_t mode;  // the directory's
    uint32_t link_owner;
    bool trusted;
  };
  const Case cases[] = {
      // mode    link       trusted
      {01777, kStranger, false},  // /tmp
      {02775, kStranger, false},  // a board's group may write it, not sticky
      {00770, kStranger, false},  // group may write
      {00757, kStranger, false},  // others may write
      {01755, kStranger, true},   // only its owner may write
      {00755, kStranger, true},  {02775, kMe, true}, {02775, kOwner, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(link_trusted(DirOwner{c.mode, kOwner}, c.link_owner, kMe), c.trusted)
        << std::oct << c.mode << std::dec << " " << c.link_owner;
  }
}

TEST(LinkRules, ARootRunKeepsToTheOwnerOfAUsersDirectory) {
  EXPECT_EQ(owner_to_keep(DirOwner{0755, kOwner}, 0), kOwner);
  EXPECT_EQ(owner_to_keep(DirOwner{0755, 0}, 0), std::nullopt);         // root's own directory
  EXPECT_EQ(owner_to_keep(DirOwner{0755, kOwner}, kMe), std::nullopt);  // not a root run
}

// A link's target goes in front of what is left, its check after it, where there is one.
TEST(LinkRules, ALinksTargetIsSplicedInFrontWithItsCheck) {
  WalkSteps todo = steps_of("c/d");
  splice_link("../a/b", kOwner, todo);
  ASSERT_EQ(todo.size(), 6u);
  const char* names[] = {"..", "a", "b", "", "c", "d"};
  for (std::size_t i = 0; i < todo.size(); ++i) {
    EXPECT_EQ(todo[i].name, names[i]) << i;
    EXPECT_EQ(todo[i].is_check(), i == 3) << i;
  }
  EXPECT_EQ(todo[3].owner, kOwner);
  WalkSteps plain = steps_of("x");
  splice_link("y", std::nullopt, plain);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].is_check() || plain[1].is_check());
}

}  // namespace
}  // namespace bultex
