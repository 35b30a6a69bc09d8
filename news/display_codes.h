// Display codes: the lead-in followed by two letters, expanded by the board when it shows a page.
#pragma once

#include "run/text.h"

namespace bultex {

struct RunState;

struct DisplayCodes {
  Text CS, VN, FN, LN, PB, FS, LS, DT, TM, C0;
};

// Fills RunState.codes and puts the lead-in in front of style slots 5 to 11.
void build_display_codes(RunState& st);

}  // namespace bultex
