/*
 * Collects the distinct three-digit codes from BULTEX.CFG, and maps a code to its option value and
 * a typed number back to a code, with one digit test deciding what counts as a code on both ways
 * in.
 */
#include "nightly/defined_conferences.h"

#include <algorithm>

namespace bultex {

namespace {

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::vector<std::string>> defined_conferences(Files& files) {
  if (files.find_first("BULTEX.CFG").empty()) return std::nullopt;
  TextFile config = files.open_read("BULTEX.CFG");
  std::vector<std::string> codes;
  while (!files.at_end(config)) {
    const std::string line = files.read_line(config);
    if (line.starts_with(';') || line.size() < 3) continue;
    std::string code = line.substr(0, 3);
    if (!all_digits(code) || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.push_back(std::move(code));
  }
  files.close(config);
  return codes;
}

std::string option_value(std::string_view code) {
  const std::size_t first = code.find_first_not_of('0');
  if (first == std::string_view::npos) return "1E3";
  return std::string(code.substr(first));
}

std::optional<std::string> code_of_argument(std::string_view argument) {
  // The size is checked before the padding so that 3 - size cannot wrap round; "7" then gets two
  // zeros and becomes "007".
  if (argument.empty() || argument.size() > 3 || !all_digits(argument)) return std::nullopt;
  return std::string(3 - argument.size(), '0') + std::string(argument);
}

}  // namespace bultex
