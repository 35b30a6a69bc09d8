/*
 * Checks the text functions down to single bytes: what is trimmed or put in upper case, where cuts
 * fall, and which arguments are refused. The trim, cut and find tests walk a table of cases and
 * print the input of a row that fails. Refusals are checked by handing condition_of a lambda with
 * the bad call and comparing its answer with kIllegalFunctionCall.
 */
#include "run/text.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

#include <string>

#include "run/failure.h"

namespace bultex {
namespace {

using namespace std::string_literals;

TEST(Trim, RemovesOnlyBlanks) {
  struct Case {
    // These are std::string and not C strings because one row holds NUL bytes, and a C string
    // would end at the first.
    std::string text;
    std::string right;  // after trim_right
    std::string left;   // after trim_left
  };
  const Case cases[] = {
      // text             right            left
      {"", "", ""},
      {"   ", "", ""},
      {"  a b  ", "  a b", "a b  "},
      {"\tab\t", "\tab\t", "\tab\t"},
      {" \tab\t ", " \tab\t", "\tab\t "},
      {"\r\nab \r\n", "\r\nab \r\n", "\r\nab \r\n"},
      {" \0ab\0 "s, " \0ab\0"s, "\0ab\0 "s},
      {"\xff"
       " ",
       "\xff",
       "\xff"
       " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_right(c.text), c.right) << '"' << c.text << '"';
    EXPECT_EQ(trim_left(c.text), c.left) << '"' << c.text << '"';
  }
}

TEST(Upper, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(upper("abc xyz /c=12"), "ABC XYZ /C=12");
  // The neighbours of the two ranges stay, and so does every byte from 128 up.
  EXPECT_EQ(upper("`a{z@A[Z"), "`A{Z@A[Z");
  // Where char is signed these bytes are negative numbers, so a careless range test or table index
  // in upper would show here.
  const std::string high = "\x80\xcd\xe4\xe1\xff\xc4";
  EXPECT_EQ(upper(high), high);
  EXPECT_EQ(upper("m\0n"s), "M\0N"s);
}

TEST(Cut, LeftRightAndMid) {
  struct Case {
    const char* text;
    long p;             // position for mid
    long n;             // count
    const char* left;   // left(text, n)
    const char* right;  // right(text, n)
    const char* mid;    // mid(text, p, n)
  };
  // One n serves all three functions, while p matters to mid alone. With p 4 and n 99, left and
  // right return the whole text and mid the three bytes from position 4.
  const Case cases[] = {
      // text      p    n    left      right     mid
      {"abcdef", 1, 3, "abc", "def", "abc"},
      {"abcdef", 4, 99, "abcdef", "abcdef", "def"},
      {"abcdef", 6, 1, "a", "f", "f"},
      {"abcdef", 2, 0, "", "", ""},
      {"abcdef", 1, 6, "abcdef", "abcdef", "abcdef"},
      {"abcdef", 2, 5, "abcde", "bcdef", "bcdef"},
      // a position beyond the end
      {"abcdef", 7, 1, "a", "f", ""},
      {"abcdef", 100000, 2, "ab", "ef", ""},
      // the empty text
      {"", 1, 5, "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left(c.text, c.n), c.left) << c.text << ' ' << c.n;
    EXPECT_EQ(right(c.text, c.n), c.right) << c.text << ' ' << c.n;
    EXPECT_EQ(mid(c.text, c.p, c.n), c.mid) << c.text << ' ' << c.p << ' ' << c.n;
  }
}

TEST(Cut, NegativeCountOrPositionBelowOneIsIllegal) {
  EXPECT_EQ(condition_of([] { left("abc", -1); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([] { right("abc", -1); }), kIllegalFunctionCall);
  // The count is judged even when the text is empty and every cut of it would be empty too.
  EXPECT_EQ(condition_of([] { left("", -1); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([] { mid("abc", 0, 1); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([] { mid("abc", -1, 1); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([] { mid("abc", 1, -1); }), kIllegalFunctionCall);
  // Also when the position lies beyond the end.
  EXPECT_EQ(condition_of([] { mid("abc", 9, -1); }), kIllegalFunctionCall);
}

TEST(Find, LeftmostPositionFromOne) {
  struct Case {
    std::string text;
    std::string pattern;
    long position;
  };
  // In "aab" the first a starts no match, so the search must begin again one byte later and answer
  // 2.
  const Case cases[] = {
      // text        pattern   position
      {"abcabc", "bc", 2},
      {"abcabc", "abc", 1},
      {"X/C=12", "/C=", 2},
      {"abc", "x", 0},
      {"abc", "B", 0},  // case counts
      {"ab", "abc", 0},
      {"a\0b"s, "\0"s, 2},
      {"aab", "ab", 2},
      // empty texts and patterns
      {"abc", "", 1},
      {"", "", 0},
      {"", "a", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find(c.text, c.pattern), c.position) << c.text << '|' << c.pattern;
}

TEST(Repeat, CopiesOneByte) {
  EXPECT_EQ(repeat(0, '-'), "");
  EXPECT_EQ(repeat(3, '-'), "---");
  EXPECT_EQ(repeat(2, '\xcd'), "\xcd\xcd");
  EXPECT_EQ(blanks(0), "");
  EXPECT_EQ(blanks(4), "    ");
  // The longest result allowed; one byte more is refused at the end of this test.
  EXPECT_EQ(repeat(32767, 'x').size(), 32767u);
  EXPECT_EQ(condition_of([] { repeat(-1, '-'); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([] { blanks(-1); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([] { repeat(32768, 'x'); }), kIllegalFunctionCall);
}

TEST(Join, JoinsUpTo32767Bytes) {
  EXPECT_EQ(join({}), "");
  // The s suffix matters: a view made from the plain literal would stop at the NUL and be empty.
  // The temporary string lives until the whole expression ends, so its view stays valid during the
  // join.
  EXPECT_EQ(join({"a", "", "bc", "\0"s}), "abc\0"s);
  // One byte short of the limit, so "y" fills it exactly and "yz" goes one over.
  const std::string most(32766, 'x');
  EXPECT_EQ(join({most, "y"}).size(), 32767u);
  EXPECT_EQ(condition_of([&] { join({most, "yz"}); }), kIllegalFunctionCall);
  EXPECT_EQ(condition_of([&] { join({most, most}); }), kIllegalFunctionCall);
}

}  // namespace
}  // namespace bultex
