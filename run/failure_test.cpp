#include "run/failure.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace bultex {
namespace {

// Four upper-case hexadecimal digits, ":", four more.
bool is_location(const std::string& t) {
  if (t.size() != 9 || t[4] != ':') return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i != 4 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Every labelled program line, the return-only lines of the stages included.
const int kLabels[] = {20,    30,    40,    9900,  9999,  10000, 10099, 10100, 10199, 10200,
                       10299, 11000, 11099, 11110, 11120, 11130, 11199, 12000, 12099, 12500,
                       12520, 12540, 12550, 12560, 12580, 12590, 12599, 13000, 13999};

TEST(FailureReport, NamesConditionLineModuleAndAddress) {
  const std::string report(failure_report(kFileNotFound, 12520).text());
  const std::string location = failure_location(12520);
  EXPECT_TRUE(is_location(location)) << location;
  EXPECT_EQ(report,
            "\r\nFile not found in line 12520 of module BULTEX   at address " + location + "\r\n");
}

// Each label its own place, and the places the README and the end-to-end goldens show.
TEST(FailureReport, EachLabelHasItsOwnLocation) {
  std::set<std::string> seen;
  for (int label : kLabels) {
    const std::string location = failure_location(label);
    EXPECT_TRUE(is_location(location)) << label << ": " << location;
    EXPECT_TRUE(seen.insert(location).second) << label << " shares " << location;
  }
  EXPECT_EQ(failure_location(12520), "1E4B:C4A0");
  EXPECT_EQ(failure_location(20), "1E4B:0150");
  EXPECT_EQ(failure_location(13999), "1E4B:DBBC");
}

TEST(FailureReport, ConditionTextsAtTheEdgesOfTheTable) {
  struct Case {
    int number;
    const char* text;
  };
  const Case cases[] = {
      // number  text: the first and last rows, rows beside gaps, and numbers in the gaps
      {5, "Illegal function call"},    {9, "Subscript out of range"},  {14, "Out of string space"},
      {52, "Bad file name or number"}, {75, "Path/File access error"}, {76, "Path not found"},
      {0, "Unprintable error"},        {-1, "Unprintable error"},      {8, "Unprintable error"},
      {54, "Unprintable error"},       {77, "Unprintable error"},      {255, "Unprintable error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(condition_text(c.number), c.text) << c.number;
  EXPECT_EQ(std::string(failure_report(54, 40).text())
                .rfind("\r\nUnprintable error in line 40 of module ", 0),
            0u);
}

// Every condition the program can meet is thrown as itself and reported with its own text,
// never as "Unprintable error".
TEST(FailureReport, EveryConditionTheProgramMeetsIsReportedWithItsOwnText) {
  const int conditions[] = {
      kIllegalFunctionCall, kOverflow,        kOutOfMemory,    kSubscriptOutOfRange,
      kOutOfStringSpace,    kDeviceTimeout,   kDeviceFault,    kBadFileNameOrNumber,
      kFileNotFound,        kFileAlreadyOpen, kDeviceIoError,  kDiskFull,
      kInputPastEnd,        kBadFileName,     kTooManyFiles,   kDeviceUnavailable,
      kPermissionDenied,    kDiskNotReady,    kDiskMediaError, kFeatureUnavailable,
      kPathFileAccessError, kPathNotFound};
  std::set<std::string> texts;
  for (const int condition : conditions) {
    int thrown = 0;
    try {
      fail(condition);
    } catch (const Condition& c) {
      thrown = c.number;
    }
    EXPECT_EQ(thrown, condition);
    const std::string text = condition_text(condition);
    EXPECT_NE(text, "Unprintable error") << condition;
    EXPECT_TRUE(texts.insert(text).second) << condition << " shares " << text;
    EXPECT_EQ(std::string(failure_report(condition, 12520).text()),
              "\r\n" + text + " in line 12520 of module BULTEX   at address 1E4B:C4A0\r\n");
  }
}

}  // namespace
}  // namespace bultex
