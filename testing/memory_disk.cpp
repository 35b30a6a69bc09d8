#include "testing/memory_disk.h"

namespace bultex {
MemoryDisk::MemoryDisk(std::string working_directory) : cwd_(std::move(working_directory)) {}
}  // namespace bultex
