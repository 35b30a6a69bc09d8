#include "run/number.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "run/failure.h"

namespace bultex {
namespace {

TEST(LeadingNumber, ReadsDecimalNumbers) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      // text                 value
      {"1 2", 12},
      {"7AB", 7},
      {"00012", 12},
      {"+5", 5},
      {"-5", -5},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"2.5E1", 25},
      {"0.1", 0.1},                            // the nearest double, not a sum of tenths
      {"9007199254740993", 9007199254740992},  // halfway between doubles: the even one
      {"1,000", 1},
      {"1.2.3", 1.2},  // a second point ends the number
      {"12&HF", 12},
      // gaps (blank, tab, LF, CR) before, inside, after the sign and inside the exponent
      {" \t\r\n42", 42},
      {"1\t2\r3\n4", 1234},
      {"1 . 5", 1.5},
      {"- 5", -5},
      {"1E 2", 100},
      {"1 E2", 100},
      {"1E - 2", 0.01},
      {"1 2 E 1 0", 12e10},
      // exponents: E or D in either case, optional sign, digits optional
      {"1E2", 100},
      {"1e2", 100},
      {"1D2", 100},
      {"1d2", 100},
      {"1E+2", 100},
      {"1E-2", 0.01},
      {"1E", 1},
      {"1E+", 1},
      {"3EX", 3},
      {"1E2.5", 100},
      {"1E2E3", 100},
      {"1E0000000000000000000002", 100},
      // no number at all
      {"", 0},
      {"   ", 0},
      {"ABCDE", 0},
      {"\0015", 0},  // byte 1, then a digit
      {"-", 0},
      {".", 0},
      {"--5", 0},
      {"- -5", 0},
      {"E5", 0},
      {"-&HF", 0},
      // the ends of the double range
      {"1.7976931348623157E308", DBL_MAX},
      {"1E-400", 0},
      {"-1E-400", 0},
      {"0E999", 0},
      {"0E99999999999999999999", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(LeadingNumber, ReadsHexadecimalAndOctalAfterAnAmpersand) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      // text                  value
      {"&HF", 15},
      {" &HF", 15},
      {"\t&HF", 15},
      {"&hf", 15},
      {"&H00ff", 255},
      {"&HFG", 15},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&O8", 0},
      {"&H", 0},
      {"&", 0},
      {"&X", 0},
      // no gaps after the prefix
      {"& HF", 0},
      {"&H F", 0},
      {"&HF F", 15},
      // 16 bits are signed, more keep their plain value
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&HFFFF", -1},
      {"&H0FFFF", -1},
      {"&H10000", 65536},
      {"&177777", -1},
      {"&200000", 65536},
      {"&HFFFFFFFF", 4294967295.0},
      {"&H123456789ABCDEF0", 1311768467463790320.0},
      {"&O1777777777777777777777", 18446744073709551615.0},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_number(c.text), c.value) << '"' << c.text << '"';
}

TEST(LeadingNumber, MagnitudeBeyondTheDoubleRangeIsOverflow) {
  const char* texts[] = {
      "1E999", "-1E999", "1E309", "1E 309", "1E99999999999999999999", "179769313486232E294"};
  for (const char* text : texts)
    EXPECT_EQ(condition_of([&] { leading_number(text); }), kOverflow) << text;
  // The largest magnitudes still inside the range.
  EXPECT_EQ(condition_of([] { leading_number("1E308"); }), 0);
  EXPECT_EQ(condition_of([] { leading_number("&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"); }), 0);
}

TEST(LeadingNumber, ExaminesAtMost255Bytes) {
  const std::string blanks254(254, ' ');
  EXPECT_EQ(leading_number(blanks254 + "7"), 7);
  EXPECT_EQ(leading_number(blanks254 + " 7"), 0);
  // The 255th byte is the last digit read.
  EXPECT_EQ(leading_number("1" + std::string(253, ' ') + "23"), 12);
  EXPECT_EQ(leading_number("1" + std::string(299, '0')), 1e254);
  EXPECT_EQ(leading_number("1E" + std::string(252, ' ') + "2"), 100);
  EXPECT_EQ(leading_number("1E" + std::string(253, ' ') + "2"), 1);
}

TEST(RoundToInt, NearestWithTiesToEven) {
  struct Case {
    double x;
    int16_t result;
  };
  const Case cases[] = {
      // x                      result
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {-3.5, -4},
      {1.4, 1},
      {-1.6, -2},
      {-0.0, 0},
      {0.49999999999999994, 0},  // floor(x + 0.5) would give 1
      {-0.49999999999999994, 0},
      {0.5000000000000001, 1},
      {2.5000000000000004, 3},
      {12345.5, 12346},
      // the ends of the integer range
      {32767.4, 32767},
      {32766.5, 32766},
      {-32768.0, -32768},
      {-32768.5, -32768},
  };
  for (const Case& c : cases) EXPECT_EQ(round_to_int(c.x), c.result) << c.x;
}

TEST(RoundToInt, ResultOutsideTheIntegerRangeIsOverflow) {
  const double values[] = {32767.5,
                           32768.0,
                           -32768.6,
                           -32769.0,
                           4503599627370497.0,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double x : values) EXPECT_EQ(condition_of([&] { round_to_int(x); }), kOverflow) << x;
}

TEST(NumberText, WritesTheNumberForm) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      // x                        text
      {0.0, " 0"},
      {-0.0, " 0"},
      {1, " 1"},
      {-1, "-1"},
      {11, " 11"},
      {0.5, " .5"},
      {-0.5, "-.5"},
      {12.5, " 12.5"},
      {0.1, " .1"},
      {100.25, " 100.25"},
      {1.0 / 3, " .333333333333333"},
      {2.0 / 3, " .666666666666667"},
      {-2.0 / 3, "-.666666666666667"},
      {123456789.123456789, " 123456789.123457"},
      // half up on the exact value: printf's ties to even would give ...000 and ...002
      {100000000000000.5, " 100000000000001"},
      {100000000000002.5, " 100000000000003"},
      // exactly 9.39167018948586473..., which 16 digits show as ...865
      {9.391670189485865, " 9.39167018948586"},
      {80.45694845140355, " 80.4569484514035"},
      {0.15, " .15"},
      // exactly 1.000239188773414999999999996..., which even 25 digits show as ...415000
      {1.000239188773415, " 1.00023918877341"},
      {12.5, " 12.5"},
      // large magnitudes: 15 digits before the point are plain, 16 are not
      {999999999999999.0, " 999999999999999"},
      {-999999999999999.0, "-999999999999999"},
      {999999999999999.4, " 999999999999999"},
      {999999999999999.5, " 1D+15"},
      {1e15, " 1D+15"},
      {-1e15, "-1D+15"},
      {1e16, " 1D+16"},
      {1.5e16, " 1.5D+16"},
      {123456789012345678.0, " 1.23456789012346D+17"},
      {1e100, " 1D+100"},
      {DBL_MAX, " 1.79769313486232D+308"},
      // small magnitudes: the last digit at most 15 places after the point
      {1e-15, " .000000000000001"},
      {1.5e-14, " .000000000000015"},
      {123456789012345e-15, " .123456789012345"},
      {1e-16, " 1D-16"},
      {1.25e-14, " 1.25D-14"},
      {9.999999999999999e-16, " .000000000000001"},  // rounds up to 1D-15, which is plain
      {0.0000000000000015, " 1.5D-15"},
      {-1e-20, "-1D-20"},
      {5e-324, " 4.94065645841247D-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.x), c.text) << c.x;
}

TEST(NumberText, ReadsBackAsTheSameDouble) {
  // Values of at most 15 significant digits survive the number form and the leading-number rule,
  // in both notations.
  const double values[] = {
      0.1,  -12.5, 1e-20, 1.25e-14, 123456789012345e10, 314159265358979e-20, 999999999999999.0,
      1e15, 7e-300};
  for (double x : values) EXPECT_EQ(leading_number(number_text(x)), x) << number_text(x);
}

TEST(NumberText, WritesIntegers) {
  struct Case {
    int16_t n;
    const char* text;
  };
  const Case cases[] = {
      // n        text
      {0, " 0"}, {12, " 12"}, {-1, "-1"}, {32767, " 32767"}, {-32768, "-32768"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_text(c.n), c.text) << c.n;
    EXPECT_EQ(number_text(static_cast<double>(c.n)), c.text) << c.n;
  }
}

TEST(Increment, OverflowsPast32767) {
  int16_t counter = -1;
  increment(counter);
  EXPECT_EQ(counter, 0);
  counter = 32766;
  increment(counter);
  EXPECT_EQ(counter, 32767);
  EXPECT_EQ(condition_of([&] { increment(counter); }), kOverflow);
  EXPECT_EQ(counter, 32767);
}

}  // namespace
}  // namespace bultex
