// What the host would say to the writes a check does not make: asked instead of tried, so that
// the check's host (nightly/read_through_host.h) changes nothing of the board. The real side is
// nightly/posix_probe.h.
#pragma once

#include <cstdint>
#include <string>

namespace bultex {

class WriteProbe {
 public:
  virtual ~WriteProbe() = default;
  // Whether entries could be made, renamed or removed in the directory at path (links
  // followed): 0, or the errno such a call would meet (EACCES, EROFS, EPERM, ...).
  virtual int may_change_entries(const std::string& dir) = 0;
  // Whether the existing file at path could be opened for writing: 0 or the errno.
  virtual int may_write(const std::string& path) = 0;
  // Whether another process holds a lock on the file (device, inode).
  virtual bool locked_elsewhere(uint64_t device, uint64_t inode) = 0;
  // Whether a file of file_owner's could be given owner and group: 0, or EPERM.
  virtual int may_give(uint32_t file_owner, uint32_t owner, uint32_t group) = 0;
  // The group a new file gets outside a set-group-ID directory.
  virtual uint32_t group() = 0;
  // A number for a file held in memory that no open file of the real host can have; where the
  // host counts handles against a limit it is one of them (EMFILE when none is left).
  virtual int reserve_handle(int& handle) = 0;
  virtual void release_handle(int handle) = 0;
};

}  // namespace bultex
