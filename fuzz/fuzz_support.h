// Shared by the fuzz targets: invariant checks that abort with their text (libFuzzer then keeps
// the input as a crash), and the conditions a target may legitimately meet.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "run/failure.h"

namespace bultex::fuzz {

// Reports the broken invariant with what the caller adds (a message, the input at fault).
template <typename... Details>
[[noreturn]] void broken(const char* what, const char* file, int line, const Details&... details) {
  std::fprintf(stderr, "\n%s:%d: invariant broken: %s\n", file, line, what);
  (std::fprintf(stderr, "  %s\n", std::string(details).c_str()), ...);
  std::abort();
}

// A condition number that has a text of its own in the condition table.
inline bool known_condition(int number) {
  return std::string_view(condition_text(number)) != "Unprintable error";
}

inline bool one_of(int number, std::initializer_list<int> allowed) {
  for (int a : allowed) {
    if (a == number) return true;
  }
  return false;
}

// Bytes shown with C escapes, for the detail of a broken invariant.
inline std::string shown(std::string_view bytes, std::size_t limit = 200) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 32 && b < 127 && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out + "\"";
}

}  // namespace bultex::fuzz

#define FUZZ_CHECK(condition, ...)                                                       \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      ::bultex::fuzz::broken(#condition, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                                    \
  } while (0)
