// DOS names on the host: which drive a name starts on, where that is on the host, and which
// directory entries its components match.
//
// With BULTEX_DRIVE_C=/srv/bbs and the working directory /srv/bbs/board:
//   "C:\BOARD\NEWS\MAIN.NWS"  => /srv/bbs/<board>/<news>/MAIN.NWS, each component matched
//                                against the real entries without regard to case
//   "\NEWS\MAIN.NWS"          => the same drive's root: /srv/bbs/<news>/MAIN.NWS
//   "C:MAIN.NWS", "MAIN.NWS"  => /srv/bbs/board/<main.nws>
//   "..\..\X"                 => condition 64 (above the drive's root)
//   "D:X" without BULTEX_DRIVE_D => condition 68; with a root that does not exist => 71
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"
#include "run/dos/dos_name.h"
#include "run/dos/host_path.h"

namespace bultex {

// Drive letters and the host directories they stand for (BULTEX_DRIVE_A .. BULTEX_DRIVE_Z).
struct DriveMap {
  std::array<std::optional<std::string>, 26> roots;
  static DriveMap from_environment();
  // The roots of the drives defined, in drive order: the places a disk keeps open to start from.
  std::vector<std::string> defined_roots() const;
};

// What a DOS name stands for on the host.
struct HostName {
  std::string dir;                   // host path of the directory that holds the file
  DirListing* listing = nullptr;     // that directory's listing
  std::string form;                  // the file component's 8.3 form, upper case
  std::optional<std::string> entry;  // the matching entry's spelling on disk
  bool names_directory = false;      // ends in a separator, ".", ".." or is a bare drive

  // The entry's host path, or where a new file of the 8.3 form goes.
  std::string path() const { return join_host_path(dir, entry ? *entry : form); }
};

enum class Lookup {
  open,    // an existing file, no wildcards
  create,  // as open; a miss reads the directory once more before the file is made
  search,  // wildcards in the file component; the pattern for every name when it names a dir
};

class HostNames {
 public:
  HostNames(Disk& disk, const DriveMap& drives, DirCache& cache);

  // Where a name is on the host. Every failure is a condition: of the name's syntax (52, 64, 68)
  // or of what the host says (71, 76, ...); for a search, what the host cannot show is an empty
  // search instead (no listing), but for lack of handles or memory (67, 14). A file component that
  // matches nothing is not a failure here: entry stays empty.
  HostName resolve(std::string_view name, Lookup how);

  const std::string& working_directory();

 private:
  struct Drive {
    bool exists = false;
    bool holds_working_directory = false;
    std::vector<std::string> below_root;  // the working directory's components below the root
  };
  struct Part {
    std::string_view text;  // in the name or in the working directory's components
    bool on_host;  // spelled as on the host already (the working directory's own components)
  };

  void locate();
  const std::vector<std::string>& start_parts(int drive) const;
  const std::string& start_directory(int drive);
  static bool add_name_parts(const DosName& dos, std::vector<Part>& parts);
  // The host path of the name's directory, or the condition that stops it.
  int find_directory(const DosName& dos, Lookup how, HostName& out);
  int match_directory(const std::string& dir, std::string_view part, std::string& out);

  Disk& disk_;
  std::array<std::optional<std::string>, 26> roots_;
  DirCache& cache_;
  bool located_ = false;
  std::string cwd_;
  std::vector<std::string> cwd_parts_;
  std::array<Drive, 26> drives_;
  int current_ = -1;  // the current drive, or -1 for the host's "/"
  std::array<std::optional<std::string>, 27> start_dirs_;  // by drive + 1, joined when first asked
};

}  // namespace bultex
