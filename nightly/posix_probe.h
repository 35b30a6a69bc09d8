// The host's answers to the writes a check does not make (nightly/write_probe.h), asked
// without changing anything: access(2) for the effective user, the locks the kernel lists in
// /proc/locks, the rule of chown(2), and handle numbers that count against the process's limit.
#pragma once

#include <string>

#include "nightly/write_probe.h"

namespace bultex {

// Whether this process holds the capability (CAP_CHOWN, ...) in its effective set.
bool has_capability(int capability);

class PosixProbe final : public WriteProbe {
 public:
  PosixProbe();
  ~PosixProbe() override;
  PosixProbe(const PosixProbe&) = delete;
  PosixProbe& operator=(const PosixProbe&) = delete;

  int may_change_entries(const std::string& dir) override;
  int may_write(const std::string& path) override;
  // Where /proc/locks cannot be read (a /proc without it), no lock is seen: sees_locks() says.
  bool locked_elsewhere(uint64_t device, uint64_t inode) override;
  int may_give(uint32_t file_owner, uint32_t owner, uint32_t group) override;
  uint32_t group() override;
  int reserve_handle(int& handle) override;
  void release_handle(int handle) override;

  // False once /proc/locks could not be read: another run's lock may then have gone unseen.
  bool sees_locks() const { return sees_locks_; }

 private:
  int placeholder_ = -1;  // what reserved handles are copies of
  bool sees_locks_ = true;
};

}  // namespace bultex
