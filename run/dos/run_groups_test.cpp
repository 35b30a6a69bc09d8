/*
 * Runs a table of account and directory groups through run_groups and compares whole vectors, so
 * order counts as well as content.
 */
#include "run/dos/run_groups.h"

#include <gtest/gtest.h>

namespace bultex {
namespace {

using Groups = std::vector<uint32_t>;

TEST(RunGroups, NeverRootsGroupNorASystemGroupOfADirectoryWithoutAnAccount) {
  struct Case {
    const char* what;
    std::optional<Groups> account;
    uint32_t directory_group;
    Groups want;
  };
  // With an account, directory_group has no influence: 103 stays although it is below
  // kFirstUserGroup, and {0} gives an empty result instead of falling back to 5000.
  const Case cases[] = {
      {"an account's own and other groups", Groups{5000, 5001, 103}, 0, {5000, 5001, 103}},
      {"an account in root's group as well", Groups{5000, 0, 5001}, 5000, {5000, 5001}},
      {"an account whose own group is root's", Groups{0, 5001}, 5000, {5001}},
      {"an account of root's group alone: none left", Groups{0}, 5000, {}},
      {"no account, a user group", std::nullopt, 4343, {4343}},
      {"no account, root's group", std::nullopt, 0, {kNoGroup}},
      {"no account, a system group", std::nullopt, 100, {kNoGroup}},
      {"no account, the first user group", std::nullopt, 1000, {1000}},
  };
  for (const Case& c : cases) EXPECT_EQ(run_groups(c.account, c.directory_group), c.want) << c.what;
}

}  // namespace
}  // namespace bultex
