/*
 * Splits the configuration line in the run state at its commas, then trims and checks slots 2 to 4
 * and prints the results with the conference code. A failed check sets stop_flag and returns at
 * once. The record is reset first and filled along the way, so a refused line can leave part of
 * its values behind, but it prints nothing.
 */
#include "config/conference_record.h"

#include "run/run_state.h"

namespace bultex {

namespace {

constexpr int kSlots = 12;

bool ends_in_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

void parse_conference_record(RunState& st) {
  st.at(11110);
  st.stop_flag = false;
  ConferenceRecord& rec = st.record;
  rec = ConferenceRecord{};
  const std::string_view line = st.line;

  const long first_comma = find(line, ",");
  // Positions count from 1: no comma gives 0, and a line ending at its first comma gives its own
  // length.
  if (first_comma == 0 || first_comma == static_cast<long>(line.size())) {
    st.stop_flag = true;
    return;
  }

  st.at(11120);
  int slot = 1;
  for (char c : line) {
    if (c == ',') {
      ++slot;
    } else if (slot > kSlots) {
      // A thirteenth field that is not empty: the line is not one of ours.
      st.stop_flag = true;
      return;
    } else {
      rec.slots[static_cast<std::size_t>(slot)] += c;
    }
  }

  st.at(11130);
  // Ten commas are enough: slot 12 may be absent and then stays empty.
  if (slot < 11) {
    st.stop_flag = true;
    return;
  }
  rec.file_name = trim(rec.slots[2]);
  if (rec.file_name.size() > 7 || find(rec.file_name, ".") > 0) {
    st.stop_flag = true;
    return;
  }
  rec.drive_path = trim(rec.slots[3]);
  // An empty path becomes a lone backslash.
  if (!ends_in_separator(rec.drive_path)) rec.drive_path = join({rec.drive_path, "\\"});
  rec.lead_in = trim(rec.slots[4]);
  if (rec.lead_in.size() > 1) {
    st.stop_flag = true;
    return;
  }

  Console& out = st.console;
  out.print_line();
  out.print_text("[Conference]: ");
  out.print_line(st.conference_code);
  out.print_text("[FileName  ]: ");
  out.print_line(rec.file_name);
  out.print_text("[Drive/Path]: ");
  out.print_line(rec.drive_path);
  out.print_line();
}

}  // namespace bultex
