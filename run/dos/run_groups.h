// The groups a root run takes when it gives up root for the owner of its working directory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace bultex {

// The group a run takes where no other will do: the system's "nogroup".
constexpr uint32_t kNoGroup = 65534;
// Groups below this one are the system's own.
constexpr uint32_t kFirstUserGroup = 1000;

// With an account (account_groups: its own group first, then its other groups), every one of
// those groups but group 0; without one, the working directory's group where that is neither 0
// nor a system group, else kNoGroup. The run's own group first; empty when none is left (an
// account whose every group is 0), which the run takes as a refusal.
std::vector<uint32_t> run_groups(const std::optional<std::vector<uint32_t>>& account_groups,
                                 uint32_t directory_group);

}  // namespace bultex
