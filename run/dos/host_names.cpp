#include "run/dos/host_names.h"

#include <algorithm>
#include <cstdlib>

#include "run/dos/dos_name.h"
#include "run/dos/errno_map.h"
#include "run/dos/host_path.h"
#include "run/failure.h"

namespace bultex {

std::vector<std::string> DriveMap::defined_roots() const {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    if (root) out.push_back(*root);
  }
  return out;
}

DriveMap DriveMap::from_environment() {
  DriveMap map;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("BULTEX_DRIVE_") + letter;
    if (const char* value = std::getenv(variable.c_str())) {
      map.roots[static_cast<std::size_t>(letter - 'A')] = value;
    }
  }
  return map;
}

HostNames::HostNames(Disk& disk, const DriveMap& drives, DirCache& cache)
    : disk_(disk), cache_(cache) {
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    if (!drives.roots[i]) continue;
    std::string root = *drives.roots[i];
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    roots_[i] = root;
  }
}

const std::string& HostNames::working_directory() {
  locate();
  return cwd_;
}

// The working directory and the drives whose roots hold it, decided by device and inode while
// walking up from the working directory: the innermost root is the current drive.
void HostNames::locate() {
  if (located_) return;
  if (const int err = disk_.working_directory(cwd_)) {
    fail_errno(err, ErrnoSubject::directory);
  }
  located_ = true;
  cwd_parts_ = split_host_path(cwd_);

  std::array<std::optional<std::pair<uint64_t, uint64_t>>, 26> root_ids;
  for (std::size_t i = 0; i < roots_.size(); ++i) {
    HostStat st;
    if (roots_[i] && disk_.stat(*roots_[i], st) == 0 && st.kind == HostKind::directory) {
      drives_[i].exists = true;
      root_ids[i] = std::make_pair(st.device, st.inode);
    }
  }
  for (std::size_t depth = cwd_parts_.size() + 1; depth-- > 0;) {
    std::string ancestor = "/";
    for (std::size_t j = 0; j < depth; ++j) ancestor = join_host_path(ancestor, cwd_parts_[j]);
    HostStat st;
    if (disk_.stat(ancestor, st) != 0) continue;
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      if (!root_ids[i] || drives_[i].holds_working_directory) continue;
      if (*root_ids[i] != std::make_pair(st.device, st.inode)) continue;
      drives_[i].holds_working_directory = true;
      drives_[i].below_root.assign(cwd_parts_.begin() + static_cast<long>(depth), cwd_parts_.end());
      if (current_ < 0) current_ = static_cast<int>(i);
    }
  }
}

// A directory component: as written first (long host names), then in its 8.3 form.
int HostNames::match_directory(const std::string& dir, std::string_view part, std::string& out) {
  DirListing* listing = nullptr;
  if (const int err = cache_.get(dir, listing)) {
    return condition_for_errno(err, ErrnoSubject::directory);
  }
  std::optional<std::size_t> found = listing->find(part);
  if (!found) {
    std::string form;
    if (const int c = short_form(part, false, form)) fail(c);
    found = listing->find(form);
  }
  if (!found) return kPathNotFound;
  out = listing->name(*found);
  return 0;
}

HostName HostNames::resolve(std::string_view name, Lookup how) {
  HostName out;
  DosName dos;
  if (const int c = parse_dos_name(name, how == Lookup::search, dos)) fail(c);
  locate();
  const int c = find_directory(dos, how, out);
  if (c == 0) return out;
  // A missing or unlistable directory or drive is an empty search; a search the system could
  // not carry out for lack of handles or memory is not.
  if (how != Lookup::search || c == kTooManyFiles || c == kOutOfStringSpace) fail(c);
  out.listing = nullptr;
  return out;
}

// "." and ".." on the name itself, after the parts it starts from; ".." above the drive's root
// is a bad name. True when the name ends on a directory.
bool HostNames::add_name_parts(const DosName& dos, std::vector<Part>& parts) {
  bool names_directory = dos.ends_in_separator || dos.parts.empty();
  for (std::size_t i = 0; i < dos.parts.size(); ++i) {
    const std::string& part = dos.parts[i];
    if (part == "." || part == "..") {
      if (part == "..") {
        if (parts.empty()) fail(kBadFileName);
        parts.pop_back();
      }
      if (i + 1 == dos.parts.size()) names_directory = true;
      continue;
    }
    parts.push_back(Part{part, false});
  }
  return names_directory;
}

// Where a relative name on the drive starts: the working directory, or the root of a drive that
// does not hold it.
const std::vector<std::string>& HostNames::start_parts(int drive) const {
  return drive >= 0 ? drives_[drive].below_root : cwd_parts_;  // empty where it does not hold it
}

// The host path of a drive's starting directory, joined once: most names of a run are relative
// names in the working directory.
const std::string& HostNames::start_directory(int drive) {
  std::optional<std::string>& dir = start_dirs_[static_cast<std::size_t>(drive) + 1];
  if (!dir) {
    dir = drive >= 0 ? *roots_[drive] : std::string("/");
    for (const std::string& s : start_parts(drive)) append_host_path(*dir, s);
  }
  return *dir;
}

// The name's syntax is the caller's to check; the host's answers are returned as conditions.
int HostNames::find_directory(const DosName& dos, Lookup how, HostName& out) {
  const int drive = dos.drive ? dos.drive - 'A' : current_;
  if (dos.drive) {
    if (!roots_[drive]) fail(kDeviceUnavailable);
    if (!drives_[drive].exists) return kDiskNotReady;
  }
  std::string dir;
  std::vector<Part> parts;
  const auto is_dot = [](const std::string& part) { return part == "." || part == ".."; };
  if (!dos.rooted && std::none_of(dos.parts.begin(), dos.parts.end(), is_dot)) {
    dir = start_directory(drive);  // nothing in the name climbs out of it
  } else {
    dir = drive >= 0 ? *roots_[drive] : std::string("/");
    if (!dos.rooted) {
      for (const std::string& s : start_parts(drive)) parts.push_back(Part{s, true});
    }
  }

  out.names_directory = add_name_parts(dos, parts);
  if (out.names_directory) {
    out.form = "*.*";
  } else {
    if (const int c = short_form(parts.back().text, true, out.form)) fail(c);
    parts.pop_back();
  }

  for (const Part& part : parts) {
    if (part.on_host) {
      append_host_path(dir, part.text);
      continue;
    }
    std::string entry;
    if (const int c = match_directory(dir, part.text, entry)) return c;
    append_host_path(dir, entry);
  }
  if (const int err = cache_.get(dir, out.listing)) {
    return condition_for_errno(err, ErrnoSubject::directory);
  }
  out.dir = std::move(dir);
  if (out.names_directory || how == Lookup::search) return 0;

  std::optional<std::size_t> found = out.listing->find(out.form);
  if (!found && how == Lookup::create) {
    if (const int err = cache_.reread(out.dir, out.form, out.listing)) {
      return condition_for_errno(err, ErrnoSubject::directory);
    }
    found = out.listing->find(out.form);
  }
  if (found) out.entry = std::string(out.listing->name(*found));
  return 0;
}

}  // namespace bultex
