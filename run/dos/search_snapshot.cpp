#include "run/dos/search_snapshot.h"

#include <cerrno>

#include "run/dos/dos_name.h"
#include "run/dos/errno_map.h"
#include "run/failure.h"

namespace bultex {

namespace {

// An ordinary file as the search sees one: regular, neither hidden nor system. Where the listing
// said what the entry is, a regular file needs no look of its own and anything but a link is
// passed over; a link (judged and followed as every path is) or an entry of unknown kind is
// looked at. An entry gone since the listing was taken is no match. A look the system could not
// make for lack of handles or memory is a failure.
bool is_ordinary(Disk& disk, const std::string& path, EntryKind kind) {
  std::string attributes;
  int err = 0;
  if (kind == EntryKind::regular) {
    err = disk.entry_attributes(path, attributes);
  } else {
    if (kind != EntryKind::link && kind != EntryKind::unknown) return false;
    HostStat st;
    if (const int e = disk.stat(path, st)) {
      if (out_of_resources(e)) fail_errno(e);
      return false;
    }
    if (st.kind != HostKind::regular) return false;
    err = disk.dos_attributes(path, attributes);
  }
  if (out_of_resources(err)) fail_errno(err);
  if (err == ENOENT) return false;
  return err != 0 || !dos_hidden_or_system(attributes);  // no attributes: an ordinary file
}

}  // namespace

void SearchSnapshot::take(Disk& disk, const HostName& where) {
  searching_ = true;
  found_ = std::string();
  next_ = 0;
  if (where.listing == nullptr) return;
  const DirListing& listing = *where.listing;
  const ShortPattern pattern(where.form);
  const auto consider = [&](std::size_t i) {
    if (listing.removed(i)) return;
    const std::string_view entry = listing.name(i);
    if (entry.front() == '.' || !is_valid_short_name(entry)) return;
    const std::string name = upper_name(entry);
    if (!pattern.matches(name)) return;
    // A case twin that opening would not pick.
    if (listing.may_hold_twins() && listing.find(name) != i) return;
    if (!is_ordinary(disk, join_host_path(where.dir, entry), listing.kind(i))) return;
    found_ += name;
    found_.push_back('\0');
  };
  // A pattern without wildcards is a name: the one entry that opening it would pick, if any.
  if (is_valid_short_name(where.form)) {
    if (const std::optional<std::size_t> i = listing.find(where.form)) consider(*i);
    return;
  }
  for (std::size_t i = 0; i < listing.size(); ++i) consider(i);
}

std::string SearchSnapshot::next() {
  if (!searching_) fail(kIllegalFunctionCall);
  if (next_ >= found_.size()) {
    found_ = std::string();  // the snapshot is used up
    next_ = 0;
    return {};
  }
  const std::size_t end = found_.find('\0', next_);
  std::string name = found_.substr(next_, end - next_);
  next_ = end + 1;
  return name;
}

}  // namespace bultex
