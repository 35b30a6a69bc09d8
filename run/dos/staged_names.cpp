/*
 * Builds and recognises the names of temporary and backup files, working on text alone and never
 * touching the disk. Both builders put a fixed-width hex number after a shared prefix, and the
 * recognisers strip prefix and ending before checking what is left, so a change to either side
 * must be matched in the other.
 */
#include "run/dos/staged_names.h"

namespace bultex::staged_names {

namespace {

constexpr std::string_view kTemporary = ".tmp";
constexpr std::string_view kBackup = ".bak";
constexpr std::size_t kDigits = 16;

std::string with_random(uint64_t random) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kPrefix);
  // Highest digit first, leading zeros kept: 0x1f gives fourteen zeros, then "1f", always kDigits
  // long.
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(random >> shift) & 0xf]);
  return name;
}

bool all_of(std::string_view s, bool (*digit)(char)) {
  for (const char c : s) {
    if (!digit(c)) return false;
  }
  // Empty text fails, so "12-" and "-3" are no temporary's middle.
  return !s.empty();
}

bool is_decimal(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  return is_decimal(c) || (c >= 'a' && c <= 'f');
}

// What lies between the prefix and the ending, if name has both.
std::optional<std::string_view> middle(std::string_view name, std::string_view ending) {
  // The <= refuses an empty middle and keeps prefix and ending from overlapping.
  if (name.size() <= kPrefix.size() + ending.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(ending)) {
    return std::nullopt;
  }
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - ending.size());
}

}  // namespace

std::string temporary(uint64_t random) {
  return with_random(random) += kTemporary;
}

std::string backup(uint64_t random, std::string_view page) {
  std::string name = with_random(random);
  name.push_back('.');
  name.append(page);
  return name += kBackup;
}

bool is_temporary(std::string_view name) {
  const std::optional<std::string_view> m = middle(name, kTemporary);
  if (!m) return false;
  if (m->size() == kDigits && all_of(*m, is_hex)) return true;
  const std::size_t dash = m->find('-');  // an earlier run's: process id, dash, count
  return dash != std::string_view::npos && all_of(m->substr(0, dash), is_decimal) &&
         all_of(m->substr(dash + 1), is_decimal);
}

// The page returned is a view into name, valid only as long as name's characters are.
std::optional<std::string_view> backup_page(std::string_view name) {
  const std::optional<std::string_view> m = middle(name, kBackup);
  if (!m || m->size() <= kDigits + 1 || !all_of(m->substr(0, kDigits), is_hex) ||
      (*m)[kDigits] != '.') {
    return std::nullopt;
  }
  // Cut by position, so the page may itself hold dots.
  const std::string_view page = m->substr(kDigits + 1);
  if (page.find('/') != std::string_view::npos || page == "." || page == "..") return std::nullopt;
  return page;
}

}  // namespace bultex::staged_names
