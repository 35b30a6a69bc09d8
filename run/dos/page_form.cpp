#include "run/dos/page_form.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "run/dos/errno_map.h"
#include "run/dos/host_lacks.h"

namespace bultex {

namespace {

constexpr uint32_t kUnchanged = UINT32_MAX;  // an owner or group left as it is
constexpr std::string_view kAccessAcl = "system.posix_acl_access";

// The owner and group of the page replaced, as far as the system lets this run give them.
// Whether the group could be kept.
bool keep_owner(Disk& disk, int handle, const HostStat& old) {
  int err = disk.set_owner(handle, old.owner, old.group);
  if (err == EPERM) {  // an ordinary user keeps what it may: the group, if it is one of its own
    err = disk.set_owner(handle, kUnchanged, old.group);
  }
  if (err != 0 && err != EPERM) fail_errno(err);
  HostStat now;
  if (const int e = disk.stat_handle(handle, now)) fail_errno(e);
  return now.group == old.group;
}

enum class Carry { no, must, if_taken };

// Which of the page's attributes the new one gets, and whether a refusal matters.
Carry carried(std::string_view name) {
  if (name == "security.capability") return Carry::no;  // the right to run with privileges
  if (name.starts_with("user.") || name == kAccessAcl) return Carry::must;
  if (name.starts_with("security.") || name.starts_with("trusted.")) return Carry::if_taken;
  return Carry::no;  // the system's own (a default ACL, which only directories have)
}

}  // namespace

void clear_owning_group(std::string& acl) {
  // A version word, then entries of a tag, the rights (two bytes each) and an id (four), all
  // little-endian; the owning group's tag is 4.
  constexpr std::size_t kHead = 4;
  constexpr std::size_t kEntry = 8;
  if (acl.size() < kHead || (acl.size() - kHead) % kEntry != 0) return;
  for (std::size_t at = kHead; at < acl.size(); at += kEntry) {
    const auto tag = static_cast<unsigned>(static_cast<unsigned char>(acl[at])) |
                     static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
    if (tag == 4) acl[at + 2] = acl[at + 3] = '\0';
  }
}

void take_form(Disk& disk, int handle, const std::optional<HostStat>& old, int old_handle) {
  uint32_t permissions = disk.new_file_permissions();
  bool group_kept = true;
  if (old) {
    permissions = old->permissions & 01777u;  // never set-user-ID or set-group-ID
    group_kept = keep_owner(disk, handle, *old);
    if (!group_kept) permissions &= ~070u;
  }
  if (const int e = disk.set_permissions(handle, permissions)) {
    fail_errno(e);
  }
  if (!old || old_handle < 0) return;
  std::vector<HostAttribute> attributes;
  const int listed = disk.attributes(old_handle, attributes);
  if (host_lacks::attributes(listed)) return;
  if (listed) fail_errno(listed);
  for (HostAttribute& a : attributes) {
    const Carry carry = carried(a.name);
    if (carry == Carry::no) continue;
    if (a.name == kAccessAcl && !group_kept) clear_owning_group(a.value);
    const int e = disk.set_attribute(handle, a.name, a.value);
    if (e == 0 || host_lacks::attributes(e)) continue;
    if (carry == Carry::if_taken && (e == EPERM || e == EACCES)) continue;
    fail_errno(e);
  }
}

}  // namespace bultex
