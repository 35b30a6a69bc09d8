// The disk on a host: giving up the superuser's rights for the board's user, with the groups
// run/dos/run_groups.h gives, for good.
#include <cerrno>
#include <vector>

#include "run/dos/host_disk.h"
#include "run/dos/run_groups.h"

namespace bultex {

int HostDisk::become_user(uint32_t user, uint32_t group) {
  const std::vector<uint32_t> groups = run_groups(host_.account_groups(user), group);
  if (groups.empty()) return EPERM;  // no group but root's
  if (const int err = host_.set_groups(groups)) return err;
  if (const int err = host_.set_group(groups[0])) return err;
  if (const int err = host_.set_user(user)) return err;
  if (host_.can_become_root()) return EPERM;  // the rights could be had back: not given up
  // The places names start from, held while root, are taken again by the user's own rights.
  renew();
  return 0;
}

}  // namespace bultex
