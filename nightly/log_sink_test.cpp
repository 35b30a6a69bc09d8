/*
 * Checks the text that fixed lines take on each log channel, calling the form functions directly,
 * so no socket or journal is needed.
 */
#include "nightly/log_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace bultex {
namespace {

TEST(LogSink, EachChannelsFormOfALine) {
  // The err priority is 3: the stream form shows 3, the syslog form 8 + 3 = 11.
  const LogLine report{Priority::err, "bultex/2", "2", "Input past end of file in line 12540"};
  const LogLine empty{Priority::info, "bultex/1", "1", ""};
  const LogLine summary{Priority::warning, "bultex-nightly", "", "2 conferences run"};
  EXPECT_EQ(stream_form(report), "<3>bultex/2: Input past end of file in line 12540\n");
  EXPECT_EQ(stream_form(empty), "<6>bultex/1:\n");
  EXPECT_EQ(plain_form(summary), "bultex-nightly: 2 conferences run\n");
  EXPECT_EQ(journal_form(report),
            "MESSAGE=Input past end of file in line 12540\nPRIORITY=3\n"
            "SYSLOG_IDENTIFIER=bultex/2\nBULTEX_CONFERENCE=2\n");
  EXPECT_EQ(journal_form(summary),
            "MESSAGE=2 conferences run\nPRIORITY=4\nSYSLOG_IDENTIFIER=bultex-nightly\n");
  const char* zone = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = zone ? zone : "";
  // syslog_form formats local time, so the expected stamp holds only in a fixed zone.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-05 04:10:07 UTC: a day of one digit is padded with a blank.
  EXPECT_EQ(syslog_form(report, 1796443807, 42),
            "<11>Dec  5 04:10:07 bultex/2[42]: Input past end of file in line 12540");
  if (zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    // Removed rather than set to an empty value, which would mean UTC instead of the system's
    // zone.
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace bultex
