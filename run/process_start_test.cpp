#include "run/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bultex {
namespace {

TEST(ProcessStart, ADescriptorPutInItsOwnPlaceLosesCloseOnExec) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  for (const int fd : ends) {
    EXPECT_EQ(put_descriptor_at(fd, fd), fd);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
  }
}

// In a child of its own, which closes some of 0 to 2 first: each closed one is /dev/null after,
// the open ones are as they were. The child's exit status says which check failed.
TEST(ProcessStart, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  struct stat null_stat {};
  ASSERT_EQ(::stat("/dev/null", &null_stat), 0);
  for (const int closed_mask : {1, 2, 4, 3, 5, 7}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int kept = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
      struct stat kept_stat {};
      ::fstat(kept, &kept_stat);
      for (int fd = 0; fd <= 2; ++fd) {
        if ((closed_mask & (1 << fd)) != 0) {
          ::close(fd);
        } else {
          ::dup2(kept, fd);
        }
      }
      if (!open_standard_descriptors()) ::_exit(10);
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) ::_exit(20 + fd);
        const struct stat& want = (closed_mask & (1 << fd)) != 0 ? null_stat : kept_stat;
        if (st.st_ino != want.st_ino || st.st_dev != want.st_dev) ::_exit(30 + fd);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << closed_mask;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed mask " << closed_mask;
  }
}

}  // namespace
}  // namespace bultex
