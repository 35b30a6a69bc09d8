// One view: the pages the command line names, found and read through the file services, shown
// on a terminal grid or as HTML. Nothing is written but the view itself: no page, no lock.
#pragma once

#include <string>

#include "run/files.h"
#include "view/board_pages.h"
#include "view/code_table.h"
#include "view/view_options.h"

namespace bultex {

struct ViewEnvironment {
  int out_fd = 1;                // where the view goes; -1 keeps it in ViewResult::shown
  bool out_is_terminal = false;  // the view goes to a terminal
  bool no_color = false;         // NO_COLOR is set and not empty
  bool (*pause)() = nullptr;     // the terminal's real pause, where --pause can have one
  Stamp now;                     // for DT and TM without --date
};

struct ViewResult {
  int status = 0;
  std::string errors;  // lines for standard error, each ended by LF
  std::string shown;   // with out_fd -1
};

// The board's own code table beside BULTEX.CFG in the working directory.
constexpr const char* kCodeTableName = "BULTEXV.CFG";

// Applies the lines of the sysop's code table, where the file exists. Lines end in CR LF or
// in LF alone (a Linux editor's). The first bad line is refused (status 2).
std::optional<Refusal> load_code_table(Files& files, CodeTable& table);

// Everything after the command line: the sysop's table, the pages, the view. The file services'
// conditions on the way are reported with the name of what was read.
ViewResult view(const ViewOptions& options, Files& files, const ViewEnvironment& env);

}  // namespace bultex
