// The real host's process: who it acts as, its clock, its limits and its working directory.
#include "run/dos/posix_host.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "run/dos/posix_at.h"
#include "run/dos/posix_calls.h"

namespace bultex {

PosixHost::PosixHost() : user_(static_cast<uint32_t>(posix::sys().geteuid())) {
  const mode_t mask = posix::sys().umask(0);  // the only way to read it; put back at once
  posix::sys().umask(mask);
  new_file_permissions_ = static_cast<uint32_t>(0666 & ~mask);
}

int PosixHost::working_directory(std::string& out) {
  std::unique_ptr<char, decltype(&std::free)> cwd(posix::sys().getcwd(nullptr, 0), &std::free);
  if (!cwd) return errno;
  out = cwd.get();
  return 0;
}

uint64_t PosixHost::random_number() {
  uint64_t n = 0;
  for (;;) {
    const ssize_t got = posix::sys().getrandom(&n, sizeof n, 0);
    if (got == static_cast<ssize_t>(sizeof n)) return n;
    if (got < 0 && errno != EINTR) break;
  }
  // No getrandom (a kernel before 3.17, a filter that refuses it): the clock's nanoseconds and
  // the process, mixed, which a stranger cannot read off beforehand either.
  timespec t{};
  posix::sys().clock_gettime(CLOCK_MONOTONIC, &t);
  n = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 30) ^
      (static_cast<uint64_t>(posix::sys().getpid()) << 42) ^ reinterpret_cast<uintptr_t>(&n);
  n = (n ^ (n >> 30)) * 0xbf58476d1ce4e5b9ULL;  // splitmix64's finish
  n = (n ^ (n >> 27)) * 0x94d049bb133111ebULL;
  return n ^ (n >> 31);
}

int PosixHost::now(int64_t& ns) {
  timespec t{};
  if (posix::sys().clock_gettime(CLOCK_REALTIME, &t) != 0) return errno;
  ns = posix::nanoseconds(t);
  return 0;
}

unsigned long PosixHost::handle_limit() {
  rlimit limit{};
  if (posix::sys().getrlimit(RLIMIT_NOFILE, &limit) != 0) return ULONG_MAX;
  return static_cast<unsigned long>(limit.rlim_cur);
}

bool PosixHost::overrides_owners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (posix::sys().capget(&header, data) != 0) return false;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

}  // namespace bultex
