// A run state on the in-memory disk with a captured console, for stage tests.
#pragma once

#include <string>

#include "run/run_state.h"
#include "testing/memory_disk.h"

namespace bultex {

struct RunFixture {
  MemoryDisk disk;
  Files files{disk, {}};
  Console console{-1};
  RunState st{console, files};

  // Everything the stages printed so far.
  const std::string& printed() { return console.captured(); }
};

}  // namespace bultex
