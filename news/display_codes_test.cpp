/*
 * Parses a configuration line, then builds the codes from it, once with a lead-in and once
 * without.
 */
#include "news/display_codes.h"

#include <gtest/gtest.h>

#include "config/conference_record.h"
#include "testing/run_fixture.h"

namespace bultex {
namespace {

TEST(DisplayCodes, LeadInBeforeCodesAndStyleSlotsOnly) {
  RunFixture run;
  run.st.conference_code = "001";
  // Slots count from 1: C1 is slot 5, the empty field slot 6, and 20 slot 12, just past the
  // prefixed range.
  run.st.line = "001,MAIN,N,^,C1,,C3,C4,C5,C6,C7,20";
  parse_conference_record(run.st);
  build_display_codes(run.st);
  const DisplayCodes& c = run.st.codes;
  EXPECT_EQ(c.CS + c.VN + c.FN + c.LN + c.PB + c.FS + c.LS + c.DT + c.TM + c.C0,
            "^CS^VN^FN^LN^PB^FS^LS^DT^TM^C0");
  EXPECT_EQ(run.st.record.slots[5], "^C1");
  EXPECT_EQ(run.st.record.slots[6], "^");  // an empty style slot becomes the lead-in alone
  EXPECT_EQ(run.st.record.slots[12], "20");

  RunFixture bare;
  bare.st.conference_code = "001";
  // The fourth field, the lead-in, is empty, so joining it changes nothing.
  bare.st.line = "001,MAIN,N,,C1,C2,C3,C4,C5,C6,C7";
  parse_conference_record(bare.st);
  build_display_codes(bare.st);
  EXPECT_EQ(bare.st.codes.VN, "VN");
  EXPECT_EQ(bare.st.record.slots[5], "C1");
}

}  // namespace
}  // namespace bultex
