// The conference record: the twelve comma-separated slots of a configuration line and the values
// derived from them.
#pragma once

#include <array>

#include "run/text.h"

namespace bultex {

struct RunState;

struct ConferenceRecord {
  std::array<Text, 13> slots;  // slots[1..12]; slots[0] is unused
  Text file_name;              // slot 2, trimmed
  Text drive_path;             // slot 3, trimmed, always ending in a separator
  Text lead_in;                // slot 4, trimmed, 0 or 1 character
};

// Splits RunState.line into the record; sets stop_flag when the line is wrongly formatted.
void parse_conference_record(RunState& st);

}  // namespace bultex
