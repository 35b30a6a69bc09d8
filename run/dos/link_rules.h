// The judgement of links and entries, the one statement of it, which both seams apply as they
// walk a path (the real one by its descriptors, the in-memory one by its nodes). A directory is
// shared when anyone but its owner may write it (a group or other write bit; a write ACL shows
// in the group bits as its mask):
//   where            | who may plant there            | a run trusts
//   shared directory | a link                         | only the running user's or the
//                    |                                | directory owner's: followed
//   shared, sticky   | a file to write, replace, ...  | only the running user's or the
//                    |                                | directory owner's
//   not sticky       | a file by rename               | anybody's (a rename harms no file)
//   another's, root  | that user: a link              | only to what that user owns
// A link or entry refused is an access error where it is opened, and no item to the searches.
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

// Anyone but the owner may write dir.
bool shared(const DirOwner& dir);
// A link in dir may be followed.
bool link_trusted(const DirOwner& dir, uint32_t link_owner, uint32_t running_user);
// An entry in dir may be written in place, replaced or removed.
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
