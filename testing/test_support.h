// Small helpers the unit tests share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/failure.h"
#include "run/files.h"

namespace bultex {

// The condition an operation ends in, 0 when it returns normally.
template <typename F>
int condition_of(F&& operation) {
  try {
    operation();
  } catch (const Condition& c) {
    return c.number;
  }
  return 0;
}

// The lines of a file, each followed by "|".
inline std::string read_all(Files& files, std::string_view name) {
  TextFile f = files.open_read(name);
  std::string out;
  while (!files.at_end(f)) out += files.read_line(f) + "|";
  files.close(f);
  return out;
}

// Every name a directory search returns, in its order.
inline std::vector<std::string> search(Files& files, std::string_view pattern) {
  std::vector<std::string> out;
  for (std::string n = files.find_first(pattern); !n.empty(); n = files.find_next()) {
    out.push_back(n);
  }
  return out;
}

}  // namespace bultex
