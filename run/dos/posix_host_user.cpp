// The real host's accounts, and the steps of giving up the superuser's rights.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "run/dos/posix_calls.h"
#include "run/dos/posix_host.h"

namespace bultex {

namespace {

// The account of uid: its name and group, false when there is none (or it cannot be read).
bool account_of(uid_t uid, std::string& name, gid_t& group) {
  // Holds the strings that entry points into, so the name is copied out before it goes. It grows
  // fourfold on ERANGE: eight rounds reach from 1024 bytes to 16 MiB.
  std::vector<char> buffer(1024);
  for (int round = 0; round < 8; ++round) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = posix::sys().getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (err != 0 || found == nullptr) return false;
    name = entry.pw_name;
    group = entry.pw_gid;
    return true;
  }
  return false;
}

// Every group of the account, its own group first.
std::vector<gid_t> groups_of(const std::string& name, gid_t group) {
  std::vector<gid_t> groups(32);
  for (int round = 0; round < 8; ++round) {
    // Goes in as the room and comes out as the number found. With room for 32 and 50 groups, the
    // next round has 50; a count that is no larger doubles the room instead.
    int count = static_cast<int>(groups.size());
    if (posix::sys().getgrouplist(name.c_str(), group, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                  : groups.size() * 2);
  }
  return {group};
}

}  // namespace

std::optional<std::vector<uint32_t>> PosixHost::account_groups(uint32_t user) {
  std::string name;
  gid_t group = 0;
  if (!account_of(static_cast<uid_t>(user), name, group)) return std::nullopt;
  const std::vector<gid_t> groups = groups_of(name, group);
  return std::vector<uint32_t>(groups.begin(), groups.end());
}

// Replaces the whole supplementary list. This and set_group need rights that set_user gives up, so
// they come before it.
int PosixHost::set_groups(const std::vector<uint32_t>& groups) {
  const std::vector<gid_t> ids(groups.begin(), groups.end());
  return posix::sys().setgroups(ids.size(), ids.data()) == 0 ? 0 : errno;
}

int PosixHost::set_group(uint32_t group) {
  const gid_t gid = static_cast<gid_t>(group);
  return posix::sys().setresgid(gid, gid, gid) == 0 ? 0 : errno;
}

// Real, effective and saved ids all change, leaving none to return to. user_ follows only on
// success.
int PosixHost::set_user(uint32_t user) {
  const uid_t uid = static_cast<uid_t>(user);
  if (posix::sys().setresuid(uid, uid, uid) != 0) return errno;
  user_ = user;
  return 0;
}

// A real attempt, not a query: where it succeeds, the process is root afterwards, while user_
// keeps its old value.
bool PosixHost::can_become_root() {
  return posix::sys().setuid(0) == 0;
}

}  // namespace bultex
