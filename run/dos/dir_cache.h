// Directory listings, read once per host directory and kept for the run. A listing holds its
// names back to back in one buffer with their offsets, and an open-addressing hash of their
// upper-case forms whose slots carry a part of each hash beside the entry, so that finding a name
// costs a few probes of one table and a look at the names that are likely to match; 65,000 names
// take about 3 MiB.
// The services keep it true through their own creations, replacements and deletions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/dos/disk.h"

namespace bultex {

class DirListing {
 public:
  // names: packed as Disk::list gives them, each followed by a NUL; kinds: what the listing said
  // each is (none: unknown, all of them).
  explicit DirListing(std::string names, std::vector<EntryKind> kinds = {});
  // Replaces the whole listing by a fresh read of the directory.
  void assign(std::string names, std::vector<EntryKind> kinds = {});
  // Releases every name (before a fresh read of a large directory).
  void clear();

  // Entries in directory order; a removed entry keeps its place and reads as removed.
  std::size_t size() const { return offsets_.size() - 1; }
  std::string_view name(std::size_t i) const {
    return std::string_view(buffer_).substr(offsets_[i], offsets_[i + 1] - offsets_[i] - 1);
  }
  bool removed(std::size_t i) const { return removed_[i]; }
  // What the listing said the entry was; an entry added since is unknown.
  EntryKind kind(std::size_t i) const { return i < kinds_.size() ? kinds_[i] : EntryKind::unknown; }

  // The entry that opening `asked` picks among the names equal to it without regard to the case
  // of a to z: the one spelled exactly as asked, else the byte-wise smallest spelling.
  //   entries "main.nws", "MAIN.NWS", "Main.nws": asked "MAIN.NWS" => "MAIN.NWS";
  //   asked "mAIN.NWS" => "MAIN.NWS" (smallest); asked "NEWS" => none
  std::optional<std::size_t> find(std::string_view asked) const;

  // False when no two live entries are spellings of one name (a to z in either case): then
  // find(upper_name(name(i))) is i for every entry. True may mean there were twins once.
  bool may_hold_twins() const { return twins_; }

  // A new entry at the end of the order (an entry of the same exact spelling is not doubled).
  void add(std::string_view name);
  // The entry of exactly this spelling leaves the listing.
  void remove(std::string_view name);

 private:
  void insert_index(uint32_t index, uint64_t hash);
  void rehash(std::size_t capacity);
  // The slot of the entry of exactly this spelling.
  std::optional<std::size_t> exact_slot(std::string_view name) const;

  std::string buffer_;             // the names, each followed by a NUL
  std::vector<uint32_t> offsets_;  // start of each name, then one past the last one's NUL
  std::vector<bool> removed_;
  std::vector<EntryKind> kinds_;  // as many as the listing gave, or none
  // Per slot: the entry's index + 1 in the low half (0 empty, kTombstone a deleted slot), the
  // high half of its name's hash in the high half.
  std::vector<uint64_t> table_;
  std::size_t used_slots_ = 0;  // live entries plus tombstones
  std::size_t live_ = 0;
  bool twins_ = false;
};

// The listings of the run, by host path and, behind that, by device and inode, so that two
// spellings of one directory (a link, a drive root) share one listing.
class DirCache {
 public:
  explicit DirCache(Disk& disk) : disk_(disk) {}
  // The listing of a host directory: 0, or the errno of stat or list.
  int get(const std::string& path, DirListing*& out);
  // Brings the listing up to date for one name that it does not hold, just before that name is
  // created, so that an entry of it made since the reading, in any case, is found. Nothing is
  // done when the directory cannot have changed since it was read: its stamps are still those it
  // had just before the reading, and the reading came so long after the change that made them
  // that the file system's clock had moved on (a later change would carry other stamps; a
  // reading within the same tick as the change, "racy", proves nothing). Otherwise the name's
  // spellings are looked up one by one where they are few against the size of the directory
  // (MATCH.@@@ has 32 beside 65,000 items), and the directory is read again where they are not.
  int reread(const std::string& path, std::string_view name, DirListing*& out);

 private:
  struct Listed {
    std::unique_ptr<DirListing> listing;
    std::optional<DirTimes> stamps;  // when they tell whether the directory changed since
  };

  // fresh: the name to bring up to date, or nothing to take the listing as it is.
  int load(const std::string& path, const std::string_view* fresh, DirListing*& out);
  // Reads the directory into slot, with the stamps it had just before where they can be trusted.
  int list_into(const std::string& path, Listed& slot);
  bool unchanged(const std::string& path, const Listed& slot);
  // Looks up every spelling of name and puts the listing right for each; false, with the
  // listing as it was, where that costs more than a reading or a lookup fails.
  bool look_up_spellings(const std::string& path, std::string_view name, Listed& slot);

  Disk& disk_;
  std::unordered_map<std::string, DirListing*> by_path_;
  std::map<std::pair<uint64_t, uint64_t>, Listed> by_id_;
};

}  // namespace bultex
