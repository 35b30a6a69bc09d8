// The check's disk: the disk on a host (run/dos/host_disk.h) over the check's host
// (nightly/read_through_host.h) over the real one, so that every rule a night's writes meet
// (links and entries judged, the owner a replacement keeps) is applied to the check's by the
// same code, while the writes stay in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nightly/read_through_host.h"
#include "run/dos/host_disk.h"

namespace bultex {

namespace detail {
// Built before the disk that stands on it.
struct ReadThroughHostHolder {
  ReadThroughHostHolder(Host& real, WriteProbe& probe, uint64_t keep) : host(real, probe, keep) {}
  ReadThroughHost host;
};
}  // namespace detail

class CheckDisk final : private detail::ReadThroughHostHolder, public HostDisk {
 public:
  // real: read, never written; probe and keep as the check's host takes them; roots: the
  // drives' roots, as the real disk keeps them.
  CheckDisk(Host& real, WriteProbe& probe, uint64_t keep = UINT64_MAX,
            std::vector<std::string> roots = {})
      : ReadThroughHostHolder(real, probe, keep), HostDisk(host, std::move(roots)) {}

  // The locks another run held that a night would have waited for (ReadThroughHost).
  std::vector<std::string> take_waits() { return host.take_waits(); }
  std::size_t changed_entries() const { return host.changed_entries(); }
  std::size_t unkept_reads() const { return host.unkept_reads(); }
};

}  // namespace bultex
