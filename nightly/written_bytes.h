// A file's bytes in memory, as a check's writes left them (nightly/read_through_host.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bultex {

// The bytes in the blocks they were written in, those below keep only: a page of many
// megabytes grows without being copied, and costs only its length.
class WrittenBytes {
 public:
  uint64_t size() const { return size_; }
  // Up to size bytes from offset into buffer, zeros where nothing was kept (unkept set);
  // how many.
  std::size_t read(uint64_t offset, char* buffer, std::size_t size, bool& unkept) const;
  void write(uint64_t offset, const char* buffer, std::size_t size, uint64_t keep);

 private:
  std::vector<std::string> blocks_;
  std::vector<uint64_t> starts_;  // where each block starts
  uint64_t kept_ = 0;             // the bytes below this are in the blocks
  uint64_t size_ = 0;
};

}  // namespace bultex
