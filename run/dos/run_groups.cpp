/*
 * Drops root's group and repeats from an account's list, or picks one group when no account
 * exists.
 */
#include "run/dos/run_groups.h"

#include <algorithm>

namespace bultex {

std::vector<uint32_t> run_groups(const std::optional<std::vector<uint32_t>>& account_groups,
                                 uint32_t directory_group) {
  if (!account_groups) {
    const bool usable = directory_group >= kFirstUserGroup;  // never 0 nor a system group
    return {usable ? directory_group : kNoGroup};
  }
  std::vector<uint32_t> groups;
  for (const uint32_t group : *account_groups) {
    // The first occurrence keeps its place, since become_user makes element 0 the primary group:
    // {0, 5001, 5001} gives {5001}.
    if (group != 0 && std::find(groups.begin(), groups.end(), group) == groups.end())
      groups.push_back(group);
  }
  return groups;
}

}  // namespace bultex
