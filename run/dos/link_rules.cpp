/*
 * Judges links and entries from the mode bits and user ids it is handed, and builds the queue of
 * steps for a path walk, without touching the file system itself.
 */
#include "run/dos/link_rules.h"

#include "run/dos/host_path.h"

namespace bultex {

bool shared(const DirOwner& dir) {
  return (dir.mode & 0022) != 0;
}

bool link_trusted(const DirOwner& dir, uint32_t link_owner, uint32_t running_user) {
  return !shared(dir) || link_owner == running_user || link_owner == dir.owner;
}

bool entry_trusted(const DirOwner& dir, uint32_t entry_owner, uint32_t running_user) {
  const bool sticky = (dir.mode & 01000) != 0;
  return !(shared(dir) && sticky) || entry_owner == running_user || entry_owner == dir.owner;
}

std::optional<uint32_t> owner_to_keep(const DirOwner& dir, uint32_t running_user) {
  if (running_user == 0 && dir.owner != 0) return dir.owner;
  return std::nullopt;
}

WalkSteps steps_of(std::string_view path) {
  WalkSteps steps;
  // A leading "/" leaves no step, so the steps alone don't tell an absolute path from a relative
  // one.
  for (std::string& part : split_host_path(path)) steps.push_back(WalkStep{std::move(part), {}});
  return steps;
}

void splice_link(std::string_view target, std::optional<uint32_t> owner, WalkSteps& todo) {
  WalkSteps steps = steps_of(target);
  if (owner) steps.push_back(WalkStep{{}, owner});
  todo.insert(todo.begin(), steps.begin(), steps.end());
}

}  // namespace bultex
