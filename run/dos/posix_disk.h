// The real disk: the disk on a host (run/dos/host_disk.h) over the host's POSIX system calls
// (run/dos/posix_host.h).
#pragma once

#include <string>
#include <vector>

#include "run/dos/host_disk.h"
#include "run/dos/posix_host.h"

namespace bultex {

namespace detail {
// Built before the disk that stands on it.
struct PosixHostHolder {
  PosixHost host;
};
}  // namespace detail

class PosixDisk final : private detail::PosixHostHolder, public HostDisk {
 public:
  // roots: the drives' roots, kept open as places names start from, beside the working
  // directory.
  explicit PosixDisk(const std::vector<std::string>& roots = {}) : HostDisk(host, roots) {}
};

}  // namespace bultex
