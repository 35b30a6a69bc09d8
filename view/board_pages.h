// Which page the viewer shows and with which lead-in, found on the board as a run finds its own
// files: BULTEX.CFG in the working directory through the file services (its name matched
// without regard to case, the drive map, the line rules), the conference's first line, the
// record the program makes of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/files.h"
#include "view/view_options.h"

namespace bultex {

// Why the viewer cannot go on, and its exit status.
struct Refusal {
  int status;
  std::string message;
};

// Exit statuses.
constexpr int kCannotFind = 1;  // an undefined conference, a page not made, a file not read
constexpr int kRefused = 2;     // a record the program would refuse; no lead-in; a bad table
constexpr int kUsage = 64;

struct ConferencePage {
  std::string page;  // the page's name: Drive/Path, FileName and the flavour's ending
  // For the R flavour: MAIN's C page beside it, whose bytes end the RIP page.
  std::optional<std::string> c_page;
  std::optional<char> lead_in;  // the record's
  std::optional<Refusal> refusal;
};

// The page of the flavour of the conference with the three-digit code. The R flavour is
// MAINR.NWS, a conference's only where its FileName is MAIN. A condition of the file services
// is the caller's to report.
ConferencePage find_conference_page(Files& files, std::string_view code, Flavour flavour);

struct PagesLeadIn {
  std::optional<char> lead_in;
  std::optional<Refusal> refusal;
};

// The lead-in of page files, from BULTEX.CFG in the working directory: that of the conferences
// whose pages the files' names are (FileName, then "", "G" or "C" and ".NWS"; MAINR.NWS is
// MAIN's), or else the one that all its conferences share. Refused (status 2) where there is no
// BULTEX.CFG or no one lead-in.
PagesLeadIn lead_in_of_pages(Files& files, const std::vector<std::string>& pages);

}  // namespace bultex
