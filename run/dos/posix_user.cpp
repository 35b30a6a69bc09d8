// The POSIX seam's user: who the run acts as, and giving up the superuser's rights for good.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/dos/path_resolver.h"
#include "run/dos/posix_calls.h"
#include "run/dos/posix_disk.h"
#include "run/dos/run_groups.h"

namespace bultex {

namespace {

// The account of uid: its name and group, false when there is none (or it cannot be read).
bool account_of(uid_t uid, std::string& name, gid_t& group) {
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

int PosixDisk::become_user(uint32_t user, uint32_t group) {
  std::string name;
  gid_t own_group = 0;
  std::optional<std::vector<uint32_t>> account;
  if (account_of(static_cast<uid_t>(user), name, own_group)) {
    const std::vector<gid_t> found = groups_of(name, own_group);
    account.emplace(found.begin(), found.end());
  }
  const std::vector<uint32_t> taken = run_groups(account, group);
  if (taken.empty()) return EPERM;  // no group but root's
  const std::vector<gid_t> groups(taken.begin(), taken.end());
  if (posix::sys().setgroups(groups.size(), groups.data()) != 0) return errno;
  if (posix::sys().setresgid(groups[0], groups[0], groups[0]) != 0) return errno;
  const uid_t uid = static_cast<uid_t>(user);
  if (posix::sys().setresuid(uid, uid, uid) != 0) return errno;
  if (posix::sys().setuid(0) == 0) return EPERM;  // the rights could be had back: not given up
  // The places names start from, opened while root, are opened again by the user's own rights.
  paths_ = std::make_unique<PathResolver>(roots_);
  return 0;
}

}  // namespace bultex
