// The directory search's snapshot: the names that match, taken when the search starts, handed
// out one by one. Files opened or written meanwhile do not disturb it.
#pragma once

#include <cstddef>
#include <string>

#include "run/dos/disk.h"
#include "run/dos/host_names.h"

namespace bultex {

class SearchSnapshot {
 public:
  // A new search over where: the ordinary files whose valid 8.3 names match its pattern, in
  // directory order; hidden and system files, directories, links that lead nowhere (or that
  // the host refuses to follow) and names not valid in 8.3 form are left out. No listing: an
  // empty search. A look the system cannot make for lack of handles or memory is condition 67 or
  // 14.
  void take(Disk& disk, const HostName& where);
  // The next name, or the empty text after the last. With no search begun, condition 5.
  std::string next();

 private:
  bool searching_ = false;
  std::string found_;     // the names, each followed by a NUL
  std::size_t next_ = 0;  // where the next name starts in found_
};

}  // namespace bultex
