#include "run/process_start.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

namespace bultex {

int take_callers_rights() {
  const gid_t gid = ::getgid();
  const uid_t uid = ::getuid();
  if (::setresgid(gid, gid, gid) != 0) return errno;
  if (::setresuid(uid, uid, uid) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return errno;
  // A kernel without ambient capabilities has none to drop.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return errno;
  return 0;
}

bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number, which is fd: those below it are open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) return false;
    if (null != fd) {
      ::close(null);
      return false;
    }
  }
  return true;
}

int put_descriptor_at(int from, int to) {
  if (from != to) return ::dup2(from, to);
  const int flags = ::fcntl(to, F_GETFD);
  if (flags < 0) return -1;
  return ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) < 0 ? -1 : to;
}

int start_process() {
  if (::getauxval(AT_SECURE) != 0) {
    if (const int err = take_callers_rights(); err != 0) return err;
  }
  // Without /dev/null there is nothing to put there: the process goes on as it was started.
  (void)open_standard_descriptors();
  return 0;
}

}  // namespace bultex
