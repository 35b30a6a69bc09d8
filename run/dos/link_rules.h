// The judgement of links and entries, the one statement of it, which both seams apply as they
// walk a path (the real one by its descriptors, the in-memory one by its nodes):
//   in a sticky directory that group or others may write, an entry (a link to follow, a file to
//   write, replace or remove) is trusted only when it is the running user's or the directory
//   owner's;
//   a run that stays root follows a link in a directory of another, non-root user only to what
//   that user owns, so that a board's own user cannot hand it root's files.
// A walk is a list of steps: components to take, and after the components of a link followed
// under the second rule, the check of who owns the place they led to.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace bultex {

// Who owns a directory and its permission bits (and the sticky bit among them).
struct DirOwner {
  uint32_t mode = 0;
  uint32_t owner = 0;
};

bool entry_trusted(const DirOwner& dir, uint32_t entry_owner, uint32_t running_user);

// The owner that what a link in dir leads to must have, or nothing where anybody's will do.
std::optional<uint32_t> owner_to_keep(const DirOwner& dir, uint32_t running_user);

struct WalkStep {
  std::string name;               // a component ("..", a name), or empty for a check
  std::optional<uint32_t> owner;  // a check: the place reached so far must be this user's
  bool is_check() const { return owner.has_value(); }
};
using WalkSteps = std::deque<WalkStep>;

// The components of a path as steps.
WalkSteps steps_of(std::string_view path);
// The components of a link's target put in front of todo, followed by the check that where
// they lead is owner's, where there is an owner to keep.
void splice_link(std::string_view target, std::optional<uint32_t> owner, WalkSteps& todo);

}  // namespace bultex
