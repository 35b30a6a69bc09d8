// The record split with its checks, and the display codes, on an arbitrary configuration line.
// The whole input is RunState.line (cut to the longest line the reader gives).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/conference_record.h"
#include "fuzz/fuzz_support.h"
#include "news/display_codes.h"
#include "run/dos/line_rules.h"
#include "testing/run_fixture.h"

using namespace bultex;
using bultex::fuzz::shown;

namespace {

// Only blanks are stripped, so a tab stays. A string of nothing but blanks is emptied by the first
// loop and comes back empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Whether a line is a record, decided from its fields the plain way.
bool model_accepts(const std::string& line, std::vector<std::string>& fields) {
  // Starting with one empty field keeps fields.back() valid and makes n commas give n + 1 fields:
  // "a,,b" becomes "a", "" and "b".
  fields.assign(1, std::string());
  for (char c : line) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  const std::size_t commas = fields.size() - 1;
  // An empty line, a line without a comma and one whose first comma is its last character are all
  // refused here.
  const std::size_t first = line.find(',');
  if (first == std::string::npos || first + 1 == line.size()) return false;
  // The index counts from zero, so 12 is the thirteenth field. Extra commas with nothing between
  // them are accepted.
  for (std::size_t k = 12; k < fields.size(); ++k) {
    if (!fields[k].empty()) return false;  // a thirteenth field or later with content
  }
  // Ten commas mean at least eleven fields, which also makes the reads of fields[1] and fields[3]
  // below valid.
  if (commas < 10) return false;
  const std::string file_name = trimmed(fields[1]);
  if (file_name.size() > 7 || file_name.find('.') != std::string::npos) return false;
  return trimmed(fields[3]).size() <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(bytes), size < kMaxLine ? size : kMaxLine);

  RunFixture run;
  RunState& st = run.st;
  st.conference_code = "001";
  st.line = line;
  st.record.slots[5] = "left over";  // the split starts from an empty record
  try {
    parse_conference_record(st);
  } catch (const Condition& c) {
    FUZZ_CHECK(false, "the record split failed with a condition", std::to_string(c.number));
  }
  FUZZ_CHECK(st.line == line, "the split changed the line");

  std::vector<std::string> fields;
  const bool accepted = model_accepts(line, fields);
  // A set stop_flag is how the split reports a refusal; it must agree with the model in both
  // directions.
  FUZZ_CHECK(accepted == !st.stop_flag, "the split decided otherwise than the record rules",
             shown(line));
  if (!accepted) {
    FUZZ_CHECK(run.printed().empty(), "a refused record printed something");
    return 0;
  }

  const ConferenceRecord& rec = st.record;
  FUZZ_CHECK(rec.slots[0].empty());
  for (std::size_t k = 1; k <= 12; ++k) {
    // Slots count from 1 and fields from 0. A record of eleven fields has none for slot 12, which
    // must then be empty.
    const std::string& want = k <= fields.size() ? fields[k - 1] : std::string();
    FUZZ_CHECK(rec.slots[k] == want, "a slot differs from its field", std::to_string(k));
  }
  FUZZ_CHECK(rec.file_name == trimmed(rec.slots[2]));
  FUZZ_CHECK(rec.lead_in == trimmed(rec.slots[4]));
  const std::string path = trimmed(rec.slots[3]);
  // A closing separator of either kind is kept, otherwise a backslash is added: "C:\NEWS" becomes
  // "C:\NEWS\", and an empty path becomes "\" alone.
  const bool separated = !path.empty() && (path.back() == '\\' || path.back() == '/');
  FUZZ_CHECK(rec.drive_path == (separated ? path : path + "\\"));

  const std::string& out = run.printed();
  for (const char* piece : {"[Conference]: ", "[FileName  ]: ", "[Drive/Path]: "}) {
    FUZZ_CHECK(out.find(piece) != std::string::npos, "a record line is missing", piece);
  }
  FUZZ_CHECK(out.find(rec.file_name) != std::string::npos);
  FUZZ_CHECK(out.find(rec.drive_path) != std::string::npos);

  // This must be a copy taken before the call: rec refers to the live record, whose slots
  // build_display_codes changes in place.
  const std::array<Text, 13> before = rec.slots;
  try {
    build_display_codes(st);
  } catch (const Condition& c) {
    FUZZ_CHECK(false, "the display codes failed with a condition", std::to_string(c.number));
  }
  const Text& lead = rec.lead_in;
  const DisplayCodes& c = st.codes;
  const std::pair<const Text*, const char*> codes[] = {
      {&c.CS, "CS"}, {&c.VN, "VN"}, {&c.FN, "FN"}, {&c.LN, "LN"}, {&c.PB, "PB"},
      {&c.FS, "FS"}, {&c.LS, "LS"}, {&c.DT, "DT"}, {&c.TM, "TM"}, {&c.C0, "C0"}};
  for (const auto& [code, letters] : codes) {
    FUZZ_CHECK(*code == lead + letters, "a display code is not the lead-in and its letters",
               letters);
  }
  for (std::size_t k = 1; k <= 12; ++k) {
    // Slots 5 to 11 gain the lead-in in front, so with lead-in "@" a slot "1" becomes "@1"; the
    // others, including slot 4 that holds the untrimmed lead-in, must stay unchanged.
    const bool style = k >= 5 && k <= 11;
    FUZZ_CHECK(rec.slots[k] == (style ? lead + before[k] : before[k]),
               "a slot is wrong after the display codes", std::to_string(k));
  }
  return 0;
}
