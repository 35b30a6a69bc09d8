#include "nightly/written_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace bultex {

std::size_t WrittenBytes::read(uint64_t offset, char* buffer, std::size_t size,
                               bool& unkept) const {
  if (offset >= size_) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, size_ - offset));
  // From the block that holds offset: the last that starts at or before it.
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
  std::size_t done = 0;
  for (i = i == 0 ? blocks_.size() : i - 1; i < blocks_.size() && done < n; ++i) {
    const uint64_t at = offset + done - starts_[i];
    if (at >= blocks_[i].size()) continue;
    const std::size_t part = std::min<std::size_t>(n - done, blocks_[i].size() - at);
    std::memcpy(buffer + done, blocks_[i].data() + at, part);
    done += part;
  }
  if (done < n) {  // beyond what was kept
    std::memset(buffer + done, 0, n - done);
    unkept = true;
  }
  return n;
}

void WrittenBytes::write(uint64_t offset, const char* buffer, std::size_t size, uint64_t keep) {
  const uint64_t end = offset + size;
  const uint64_t kept_end = std::min(end, keep);
  if (offset < kept_end) {
    const std::size_t part = static_cast<std::size_t>(kept_end - offset);
    if (offset == kept_) {  // at the end, as a run writes: one more block
      blocks_.emplace_back(buffer, part);
      starts_.push_back(offset);
    } else {  // elsewhere (never so for a run's files): one block of everything, written over
      std::string whole;
      whole.reserve(static_cast<std::size_t>(std::max(kept_, kept_end)));
      for (const std::string& b : blocks_) whole += b;
      if (whole.size() < kept_end) whole.resize(static_cast<std::size_t>(kept_end));
      std::memcpy(whole.data() + offset, buffer, part);
      blocks_.clear();
      blocks_.push_back(std::move(whole));
      starts_.assign(1, 0);
    }
    kept_ = std::max(kept_, kept_end);
  }
  size_ = std::max(size_, end);
}

}  // namespace bultex
