/*
 * Builds the codes from the parsed record's lead-in, so the record must be filled first.
 */
#include "news/display_codes.h"

#include "run/run_state.h"

namespace bultex {

void build_display_codes(RunState& st) {
  st.at(13000);
  const Text& lead = st.record.lead_in;
  DisplayCodes& c = st.codes;
  c.CS = lead + "CS";
  c.VN = lead + "VN";
  c.FN = lead + "FN";
  c.LN = lead + "LN";
  c.PB = lead + "PB";
  c.FS = lead + "FS";
  c.LS = lead + "LS";
  c.DT = lead + "DT";
  c.TM = lead + "TM";
  c.C0 = lead + "C0";
  // Changed in place: a second call on the same record would prefix them twice.
  for (std::size_t k = 5; k <= 11; ++k) st.record.slots[k] = join({lead, st.record.slots[k]});
}

}  // namespace bultex
