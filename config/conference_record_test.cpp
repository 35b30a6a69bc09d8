/*
 * Runs the record parser on lines set directly in a fixture's state and checks stop_flag, the
 * values and the console text. One test compares the exact output for a full line, a table walks
 * the edges of the checks, and the last looks at how a long path is printed. Each line gets a new
 * fixture, so no record or output carries over.
 */
#include "config/conference_record.h"

#include <gtest/gtest.h>

#include "testing/run_fixture.h"

namespace bultex {
namespace {

TEST(ConferenceRecord, AcceptedLineFillsSlotsAndShowsFiveLines) {
  RunFixture run;
  run.st.conference_code = "001";
  run.st.line = "001,MAIN,C:\\BOARD\\NEWS,^,C1,C2,C3,C4,C5,C6,C7,20";
  parse_conference_record(run.st);
  ASSERT_FALSE(run.st.stop_flag);
  const ConferenceRecord& rec = run.st.record;
  EXPECT_EQ(rec.file_name, "MAIN");
  EXPECT_EQ(rec.drive_path, "C:\\BOARD\\NEWS\\");
  EXPECT_EQ(rec.lead_in, "^");
  EXPECT_EQ(rec.slots[5], "C1");
  EXPECT_EQ(rec.slots[12], "20");
  // The path is shown with the backslash that the parser added, not as the line gave it.
  EXPECT_EQ(
      run.printed(),
      "\r\n[Conference]: 001\r\n[FileName  ]: MAIN\r\n[Drive/Path]: C:\\BOARD\\NEWS\\\r\n\r\n");
}

struct Case {
  const char* line;
  bool refused;
  const char* file_name;
  const char* drive_path;
  const char* slot5;
  const char* slot12;
};

// Ten commas are the fewest accepted, and commas after the twelfth slot pass as long as no other
// byte follows them. One row keeps the blank before C1, because only slots 2 to 4 are trimmed.
TEST(ConferenceRecord, SplitAndChecks) {
  const Case cases[] = {
      // line                                         refused file    drive        slot5  slot12
      {"001,MAIN,C:\\N,^,C1,C2,C3,C4,C5,C6,C7", false, "MAIN", "C:\\N\\", "C1", ""},
      {"001,MAIN,C:\\N\\,^,C1,C2,C3,C4,C5,C6,C7,9", false, "MAIN", "C:\\N\\", "C1", "9"},
      {"001,MAIN,/srv/news/,^,C1,C2,C3,C4,C5,C6,C7,9", false, "MAIN", "/srv/news/", "C1", "9"},
      {"001, MAIN ,,,C1,C2,C3,C4,C5,C6,C7", false, "MAIN", "\\", "C1", ""},
      {"001,  MAIN  ,N,^,C1,C2,C3,C4,C5,C6,C7", false, "MAIN", "N\\", "C1", ""},  // 8 untrimmed
      {"001,,  N  , ^ , C1,,,,,,,", false, "", "N\\", " C1", ""},
      {"001,MAIN,N,^,C1,C2,C3,C4,C5,C6,C7,9,", false, "MAIN", "N\\", "C1", "9"},
      {"001,MAIN,N,^,C1,C2,C3,C4,C5,C6,C7,9,,,,", false, "MAIN", "N\\", "C1", "9"},
      {"001,MAIN,N,^,C1,C2,C3,C4,C5,C6,C7,9,X", true, "", "", "", ""},  // thirteenth field
      {"001,MAIN,N,^,C1,C2,C3,C4,C5,C6", true, "", "", "", ""},         // nine commas
      {"001,", true, "", "", "", ""},
      {"001", true, "", "", "", ""},
      {"001,MAINNEWS,N,^,C1,C2,C3,C4,C5,C6,C7", true, "", "", "", ""},  // eight characters
      {"001,MAIN.TX,N,^,C1,C2,C3,C4,C5,C6,C7", true, "", "", "", ""},
      {"001,MAIN,N,^^,C1,C2,C3,C4,C5,C6,C7", true, "", "", "", ""},
  };
  for (const Case& c : cases) {
    RunFixture run;
    run.st.conference_code = "001";
    run.st.line = c.line;
    parse_conference_record(run.st);
    EXPECT_EQ(run.st.stop_flag, c.refused) << c.line;
    // A refusal may come after part of the record was filled, so the values are not compared; only
    // the silence is.
    if (c.refused) {
      EXPECT_EQ(run.printed(), "") << c.line;
      continue;
    }
    EXPECT_EQ(run.st.record.file_name, c.file_name) << c.line;
    EXPECT_EQ(run.st.record.drive_path, c.drive_path) << c.line;
    EXPECT_EQ(run.st.record.slots[5], c.slot5) << c.line;
    EXPECT_EQ(run.st.record.slots[12], c.slot12) << c.line;
  }
}

TEST(ConferenceRecord, LongValueStartsOnItsOwnLine) {
  RunFixture run;
  run.st.conference_code = "001";
  // With its added backslash the path has 71 characters, 85 with the label's 14, and is expected
  // whole on the next line.
  const std::string path(70, 'D');
  run.st.line = "001,MAIN," + path + ",^,C1,C2,C3,C4,C5,C6,C7";
  parse_conference_record(run.st);
  EXPECT_NE(run.printed().find("[Drive/Path]: \r\n" + path + "\\\r\n"), std::string::npos);
}

}  // namespace
}  // namespace bultex
