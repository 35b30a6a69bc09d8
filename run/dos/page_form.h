// The form a new page takes from the page it replaces, so that to those who read it a replaced
// page changes in its bytes alone: the owner and group as far as the system lets this run give
// them (a group that cannot be kept gets no rights rather than another group's), the permission
// bits but a set-user-ID or set-group-ID bit, the access ACL (set after the bits, which would
// otherwise rewrite its mask), the user's extended attributes (user.DOSATTRIB among them), and
// the security and trusted attributes where the system takes them. A file capability
// (security.capability) is never carried over. A new page gets what a new file gets.
#pragma once

#include <optional>
#include <string>

#include "run/dos/disk.h"

namespace bultex {

// Gives the page written through handle its form. old: the page it replaces, if any, and
// old_handle that page opened for reading (-1 where it could not be: its attributes then stay
// behind, as they would for anybody else who may not read it). Raises the condition of a step
// that fails.
void take_form(Disk& disk, int handle, const std::optional<HostStat>& old, int old_handle);

// An access ACL's value (system.posix_acl_access) with the owning group's rights taken away:
// for a page whose group could not be kept, where they would go to another group.
void clear_owning_group(std::string& acl);

}  // namespace bultex
