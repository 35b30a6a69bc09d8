/*
 * Parses DOS names, reduces single components to 8.3 form and compares directory names with
 * patterns. parse_dos_name checks and splits a whole name but leaves its components at full length
 * and in their own case; short_form then cuts and upper-cases one component at a time. Matching
 * goes through ShortPattern, which lays pattern and name out as 11 blank-filled bytes and compares
 * them by position. The functions share no state except a constant character table, and failures
 * come back as condition numbers.
 */
#include "run/dos/dos_name.h"

#include <array>

#include "run/failure.h"

namespace bultex {

std::string upper_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = upper_byte(c);
  return out;
}

namespace {

constexpr bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Bytes no DOS name may hold anywhere (the colon of a drive is taken off before this test).
constexpr bool is_forbidden(char c) {
  // Where char is signed, bytes 128 to 255 are negative and would pass for control bytes without
  // this cast.
  const auto b = static_cast<unsigned char>(c);
  if (b < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_wildcard(char c) {
  return c == '?' || c == '*';
}

// Characters a valid 8.3 name may hold in its name part and extension, as a table of the 256
// bytes: the directory search asks about every byte of every name in the directory.
constexpr std::array<bool, 256> kShortNameChars = [] {
  std::array<bool, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    table[static_cast<std::size_t>(b)] =
        !is_forbidden(c) && !is_wildcard(c) && !is_separator(c) && c != ' ' && c != '.';
  }
  return table;
}();

bool is_short_name_char(char c) {
  return kShortNameChars[static_cast<unsigned char>(c)];
}

// One blank-filled field of a wildcard pattern: "*" turns the rest into "?".
void pattern_field(std::string_view part, std::size_t width, char* field) {
  for (std::size_t i = 0; i < width; ++i) {
    if (i < part.size() && part[i] == '*') {
      for (; i < width; ++i) field[i] = '?';
      return;
    }
    field[i] = i < part.size() ? upper_byte(part[i]) : ' ';
  }
}

void name_field(std::string_view part, std::size_t width, char* field) {
  for (std::size_t i = 0; i < width; ++i) field[i] = i < part.size() ? upper_byte(part[i]) : ' ';
}

// Name part and extension of an 8.3 form (the extension without its dot).
std::pair<std::string_view, std::string_view> split_short(std::string_view name) {
  // Splits at the first dot, so a second one stays in the extension, where is_valid_short_name
  // rejects it.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

int parse_dos_name(std::string_view name, bool wildcards, DosName& out) {
  // Clears results of an earlier call. After a failure, out may still be partly filled.
  out = DosName{};
  if (name.empty()) return kBadFileNameOrNumber;
  if (name.size() > kMaxDosName) return kBadFileName;
  std::string_view rest = name;
  // Only a letter's colon is removed here; any other colon stays in rest and fails the
  // forbidden-byte test below.
  if (rest.size() >= 2 && rest[1] == ':' && is_letter(rest[0])) {
    out.drive = upper_byte(rest[0]);
    rest.remove_prefix(2);
  }
  for (char c : rest) {
    if (is_forbidden(c)) return kBadFileName;
  }
  out.rooted = !rest.empty() && is_separator(rest.front());
  out.ends_in_separator = !rest.empty() && is_separator(rest.back());

  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (end > start) out.parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }

  for (std::size_t i = 0; i < out.parts.size(); ++i) {
    // A trailing separator means no component counts as last, so "*.*\" fails even with wildcards
    // allowed.
    const bool last = i + 1 == out.parts.size() && !out.ends_in_separator;
    for (char c : out.parts[i]) {
      if (is_wildcard(c) && !(wildcards && last)) return kBadFileName;
    }
  }
  return 0;
}

int short_form(std::string_view component, bool file, std::string& out) {
  if (file && component.find(' ') != std::string_view::npos) return kBadFileName;
  const std::size_t dot = component.find('.');
  std::string form;
  if (dot == std::string_view::npos) {
    form = component.substr(0, 8);
    // Without a dot, characters 9 to 11 become the extension and the rest is dropped.
    if (component.size() > 8) {
      form += '.';
      form += component.substr(8, 3);
    }
  } else {
    const std::string_view ext = component.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return kBadFileName;
    form = component.substr(0, std::min<std::size_t>(dot, 8));
    if (!ext.empty()) {
      form += '.';
      form += ext.substr(0, 3);
    }
  }
  out = upper_name(form);
  return 0;
}

bool is_valid_short_name(std::string_view name) {
  const auto [base, ext] = split_short(name);
  if (base.empty() || base.size() > 8) return false;
  // A base shorter than the name means a dot was found, which tells "FOO." (rejected) from "FOO".
  if (base.size() < name.size() && (ext.empty() || ext.size() > 3)) return false;
  for (char c : base) {
    if (!is_short_name_char(c)) return false;
  }
  for (char c : ext) {
    if (!is_short_name_char(c)) return false;
  }
  return true;
}

ShortPattern::ShortPattern(std::string_view pattern) {
  const auto [base, ext] = split_short(pattern);
  pattern_field(base, 8, want_);
  pattern_field(ext, 3, want_ + 8);
}

bool ShortPattern::matches(std::string_view name) const {
  char have[11];
  const auto [base, ext] = split_short(name);
  name_field(base, 8, have);
  name_field(ext, 3, have + 8);
  for (std::size_t i = 0; i < 11; ++i) {
    // Only the pattern's "?" is special. Blank fill must match too, so a longer name fails against
    // a shorter pattern.
    if (want_[i] != '?' && want_[i] != have[i]) return false;
  }
  return true;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
  return ShortPattern(pattern).matches(name);
}

bool dos_hidden_or_system(std::string_view attribute) {
  if (attribute.size() < 3 || attribute[0] != '0' || (attribute[1] != 'x' && attribute[1] != 'X')) {
    return false;
  }
  // Each digit overwrites low, so "0x24" ends with 4. The -1 marks "no digit seen" and needs its
  // own test below, since -1 & 0x06 is not zero.
  int low = -1;  // the last hexadecimal digit holds bits 0x01 to 0x08
  for (std::size_t i = 2; i < attribute.size(); ++i) {
    const char c = attribute[i];
    if (c >= '0' && c <= '9') {
      low = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      low = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      low = c - 'A' + 10;
    } else {
      break;
    }
  }
  return low >= 0 && (low & 0x06) != 0;
}

bool better_twin(std::string_view candidate, std::string_view current, std::string_view asked) {
  // An exact spelling already held is never displaced, so the order in which entries are offered
  // does not change the winner.
  if (current == asked) return false;
  if (candidate == asked) return true;
  return candidate < current;
}

}  // namespace bultex
