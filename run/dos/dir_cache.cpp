#include "run/dos/dir_cache.h"

#include <algorithm>
#include <cerrno>

#include "run/dos/dos_name.h"
#include "run/dos/errno_map.h"
#include "run/dos/host_path.h"

namespace bultex {

namespace {

constexpr uint32_t kTombstone = UINT32_MAX;

// A table at most two-thirds full once the entries are in.
std::size_t capacity_for(std::size_t entries) {
  std::size_t capacity = 16;
  while (capacity * 2 < entries * 3) capacity *= 2;
  return capacity;
}

// FNV-1a over the upper-case form. The low half picks the slot, the high half is kept in it.
uint64_t hash_upper(std::string_view name) {
  uint64_t h = 1469598103934665603ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(upper_byte(c));
    h *= 1099511628211ull;
  }
  return h ^ (h >> 29);
}

uint32_t entry_of(uint64_t slot) {
  return static_cast<uint32_t>(slot);
}

uint32_t tag_of(uint64_t hash) {
  return static_cast<uint32_t>(hash >> 32);
}

// A slot that may hold a name of this hash: a live entry whose tag matches.
bool may_hold(uint64_t slot, uint64_t hash) {
  return entry_of(slot) != kTombstone && tag_of(slot) == tag_of(hash);
}

}  // namespace

DirListing::DirListing(std::string names, std::vector<EntryKind> kinds) {
  assign(std::move(names), std::move(kinds));
}

void DirListing::assign(std::string names, std::vector<EntryKind> kinds) {
  buffer_ = std::move(names);
  kinds_ = std::move(kinds);
  offsets_.assign(1, 0);
  for (std::size_t at = 0; at < buffer_.size(); ++at) {
    if (buffer_[at] == '\0') offsets_.push_back(static_cast<uint32_t>(at + 1));
  }
  offsets_.shrink_to_fit();
  const std::size_t count = offsets_.size() - 1;
  if (kinds_.size() != count) kinds_.clear();
  removed_.assign(count, false);
  live_ = count;
  rehash(capacity_for(count));
}

void DirListing::clear() {
  buffer_ = std::string();
  offsets_ = std::vector<uint32_t>(1, 0);
  removed_ = std::vector<bool>();
  kinds_ = std::vector<EntryKind>();
  table_ = std::vector<uint64_t>(16, 0);
  twins_ = false;
  used_slots_ = 0;
  live_ = 0;
}

void DirListing::rehash(std::size_t capacity) {
  table_.assign(capacity, 0);
  used_slots_ = 0;
  twins_ = false;  // found again among the live entries
  for (std::size_t i = 0; i < size(); ++i) {
    if (!removed_[i]) insert_index(static_cast<uint32_t>(i), hash_upper(name(i)));
  }
}

void DirListing::insert_index(uint32_t index, uint64_t hash) {
  const std::size_t mask = table_.size() - 1;
  std::size_t slot = hash & mask;
  while (entry_of(table_[slot]) != 0 && entry_of(table_[slot]) != kTombstone) {
    // Every entry of the same name lies on the way from its slot to a free one.
    const uint64_t held = table_[slot];
    if (tag_of(held) == tag_of(hash) &&
        equal_ignoring_case(name(entry_of(held) - 1), name(index))) {
      twins_ = true;
    }
    slot = (slot + 1) & mask;
  }
  if (entry_of(table_[slot]) == 0) ++used_slots_;
  table_[slot] = uint64_t{tag_of(hash)} << 32 | (index + 1);
}

std::optional<std::size_t> DirListing::find(std::string_view asked) const {
  const std::size_t mask = table_.size() - 1;
  const uint64_t hash = hash_upper(asked);
  std::optional<std::size_t> best;
  for (std::size_t slot = hash & mask; entry_of(table_[slot]) != 0; slot = (slot + 1) & mask) {
    if (!may_hold(table_[slot], hash)) continue;
    const std::size_t i = entry_of(table_[slot]) - 1;
    const std::string_view candidate = name(i);
    if (!equal_ignoring_case(candidate, asked)) continue;
    if (!best || better_twin(candidate, name(*best), asked)) best = i;
  }
  return best;
}

std::optional<std::size_t> DirListing::exact_slot(std::string_view exact) const {
  const std::size_t mask = table_.size() - 1;
  const uint64_t hash = hash_upper(exact);
  for (std::size_t slot = hash & mask; entry_of(table_[slot]) != 0; slot = (slot + 1) & mask) {
    if (may_hold(table_[slot], hash) && name(entry_of(table_[slot]) - 1) == exact) return slot;
  }
  return std::nullopt;
}

void DirListing::add(std::string_view n) {
  if (exact_slot(n)) return;
  if (find(n)) twins_ = true;  // a removed entry on the way may hide one from insert_index
  buffer_.append(n);
  buffer_.push_back('\0');
  offsets_.push_back(static_cast<uint32_t>(buffer_.size()));
  removed_.push_back(false);
  ++live_;
  if ((used_slots_ + 1) * 4 > table_.size() * 3) {
    rehash(capacity_for(live_));  // the new entry is inserted by the rehash; tombstones go
  } else {
    insert_index(static_cast<uint32_t>(size() - 1), hash_upper(n));
  }
}

void DirListing::remove(std::string_view exact) {
  const std::optional<std::size_t> slot = exact_slot(exact);
  if (!slot) return;
  removed_[entry_of(table_[*slot]) - 1] = true;
  table_[*slot] = kTombstone;
  --live_;
}

int DirCache::get(const std::string& path, DirListing*& out) {
  return load(path, nullptr, out);
}

int DirCache::reread(const std::string& path, std::string_view name, DirListing*& out) {
  return load(path, &name, out);
}

int DirCache::load(const std::string& path, const std::string_view* fresh, DirListing*& out) {
  if (!fresh) {
    const auto known = by_path_.find(path);
    if (known != by_path_.end()) {
      out = known->second;
      return 0;
    }
  }
  HostStat st;
  if (const int err = disk_.stat(path, st)) return err;
  if (st.kind != HostKind::directory) return ENOTDIR;
  Listed& slot = by_id_[{st.device, st.inode}];
  const bool current =
      slot.listing && (!fresh || unchanged(path, slot) || look_up_spellings(path, *fresh, slot));
  if (!current) {
    if (const int err = list_into(path, slot)) return err;
  }
  by_path_[path] = slot.listing.get();
  out = slot.listing.get();
  return 0;
}

namespace {

constexpr int64_t kMillisecond = 1'000'000;

// How long after a change the file system's clock surely shows a later time: two seconds where
// the stamps have no fraction of a second (file systems of whole or even seconds); elsewhere the
// kernel's coarse clock, which moves on every tick (10 ms at most), with a wide margin.
int64_t settling_time(const DirTimes& t) {
  const bool whole_seconds =
      t.modified_ns % (1000 * kMillisecond) == 0 && t.changed_ns % (1000 * kMillisecond) == 0;
  return whole_seconds ? 2000 * kMillisecond : 100 * kMillisecond;
}

}  // namespace

int DirCache::list_into(const std::string& path, Listed& slot) {
  DirTimes before;
  slot.stamps.reset();
  const bool stamped = disk_.directory_times(path, before) == 0;
  if (slot.listing) slot.listing->clear();  // the old listing goes before the new one is read
  std::string names;
  std::vector<EntryKind> kinds;
  if (const int err = disk_.list(path, names, kinds)) return err;
  if (slot.listing) {
    slot.listing->assign(std::move(names), std::move(kinds));
  } else {
    slot.listing = std::make_unique<DirListing>(std::move(names), std::move(kinds));
  }
  const int64_t last_change = std::max(before.modified_ns, before.changed_ns);
  if (stamped && before.now_ns - last_change >= settling_time(before)) slot.stamps = before;
  return 0;
}

bool DirCache::unchanged(const std::string& path, const Listed& slot) {
  if (!slot.stamps) return false;
  DirTimes now;
  if (disk_.directory_times(path, now) != 0) return false;
  return now.modified_ns == slot.stamps->modified_ns && now.changed_ns == slot.stamps->changed_ns;
}

namespace {

// A lookup of one name costs about as much as reading this many entries of a listing, with room.
constexpr std::size_t kEntriesPerLookup = 8;

}  // namespace

bool DirCache::look_up_spellings(const std::string& path, std::string_view name, Listed& slot) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (is_letter(name[i])) letters.push_back(i);
  }
  if (letters.size() >= 20) return false;
  const std::size_t spellings = std::size_t{1} << letters.size();
  if (spellings * kEntriesPerLookup > slot.listing->size()) return false;

  std::vector<bool> exists(spellings);
  std::string spelling(name);
  const auto spell = [&](std::size_t bits) {
    for (std::size_t k = 0; k < letters.size(); ++k) {
      const char upper = upper_byte(spelling[letters[k]]);
      spelling[letters[k]] = (bits >> k & 1) ? static_cast<char>(upper - 'A' + 'a') : upper;
    }
  };
  for (std::size_t bits = 0; bits < spellings; ++bits) {
    spell(bits);
    HostStat entry;
    const int err = disk_.look(join_host_path(path, spelling), entry);
    if (err != 0 && err != ENOENT) return false;
    exists[bits] = err == 0;
  }
  DirListing& listing = *slot.listing;
  for (std::size_t bits = 0; bits < spellings; ++bits) {
    spell(bits);
    if (exists[bits]) {
      listing.add(spelling);
    } else {
      listing.remove(spelling);
    }
  }
  slot.stamps.reset();  // the other names are as they were read; the stamps prove nothing now
  return true;
}

}  // namespace bultex
