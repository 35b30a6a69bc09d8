#include "nightly/posix_probe.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace bultex {

namespace {

int access_for_me(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// One lock of /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10985495 0 EOF"; a waiter's
// line ("1: -> FLOCK ...") holds nothing. The device as major:minor in hexadecimal.
bool held_in(const char* line, unsigned major_number, unsigned minor_number, uint64_t inode,
             bool any_device) {
  unsigned id = 0;
  char kind[16], mode[16], access[16];
  long pid = 0;
  unsigned major_seen = 0, minor_seen = 0;
  unsigned long long inode_seen = 0;
  if (std::sscanf(line, "%u: %15s %15s %15s %ld %x:%x:%llu", &id, kind, mode, access, &pid,
                  &major_seen, &minor_seen, &inode_seen) != 8) {
    return false;  // a waiter's line, or one of another form
  }
  if (inode_seen != inode) return false;
  // A file system of anonymous devices (btrfs subvolumes, overlays) may name another device
  // there than stat gives: the inode alone then.
  return any_device || (major_seen == major_number && minor_seen == minor_number);
}

}  // namespace

bool has_capability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

PosixProbe::PosixProbe() {
  placeholder_ = ::open("/", O_PATH | O_CLOEXEC);
}

PosixProbe::~PosixProbe() {
  if (placeholder_ >= 0) ::close(placeholder_);
}

int PosixProbe::may_change_entries(const std::string& dir) {
  return access_for_me(dir, W_OK | X_OK);
}

int PosixProbe::may_write(const std::string& path) {
  return access_for_me(path, W_OK);
}

bool PosixProbe::locked_elsewhere(uint64_t device, uint64_t inode) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) {
    sees_locks_ = false;
    return false;
  }
  const dev_t dev = static_cast<dev_t>(device);
  const unsigned major_number = major(dev), minor_number = minor(dev);
  bool held = false;
  char line[256];
  while (!held && std::fgets(line, sizeof line, locks)) {
    held = held_in(line, major_number, minor_number, inode, major_number == 0);
  }
  std::fclose(locks);
  return held;
}

int PosixProbe::may_give(uint32_t file_owner, uint32_t owner, uint32_t group) {
  if (has_capability(CAP_CHOWN)) return 0;
  // Without the capability: only the file's owner, keeping the owner, to one of its groups.
  const uid_t me = ::geteuid();
  if (file_owner != me || owner != me) return EPERM;
  if (group == ::getegid()) return 0;
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups.data()) == count) {
    for (gid_t g : groups) {
      if (g == group) return 0;
    }
  }
  return EPERM;
}

uint32_t PosixProbe::group() {
  return static_cast<uint32_t>(::getegid());
}

int PosixProbe::reserve_handle(int& handle) {
  const int fd = ::fcntl(placeholder_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errno;
  handle = fd;
  return 0;
}

void PosixProbe::release_handle(int handle) {
  ::close(handle);
}

}  // namespace bultex
