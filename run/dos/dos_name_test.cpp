/*
 * Runs the DOS name rules over tables of strings: cutting a component to 8.3, splitting a whole
 * name, judging directory entries, matching wildcards, reading attribute text and choosing between
 * case twins. No disk is involved. short_form and parse_dos_name return a condition, 0 for
 * success, and fill an output argument; the other functions answer with a bool. The checks are
 * EXPECTs, so a bad row is reported and the rows after it still run.
 */
#include "run/dos/dos_name.h"

#include <gtest/gtest.h>

#include "run/failure.h"

namespace bultex {
namespace {

// Without a dot, characters nine to eleven become the extension: "ABCDEFGHIJKLMN" gives
// "ABCDEFGH.IJK" and loses "LMN". With a dot each field is cut on its own, so "MSG123456.001"
// loses its "6", and "ABCDEFGHIJ." loses "IJ" because its extension is given, though empty.
TEST(ShortForm, CutsUpperCasesAndRefuses) {
  struct Case {
    const char* component;
    bool file;
    int condition;
    const char* form;
  };
  const Case cases[] = {
      // component         file   condition  form
      {"newsfiles", true, 0, "NEWSFILE.S"},  // the ninth character begins the extension
      {"ABCDEFGHIJKLMN", true, 0, "ABCDEFGH.IJK"},
      {"MSG123456.001", true, 0, "MSG12345.001"},
      {"main.nwsx", true, 0, "MAIN.NWS"},
      {"FOO.", true, 0, "FOO"},
      {"ABCDEFGHIJ.", true, 0, "ABCDEFGH"},
      {".NWS", true, 0, ".NWS"},
      {"G.NWS", true, 0, "G.NWS"},
      {"match.$$$", true, 0, "MATCH.$$$"},
      {"\xE4x.txt", true, 0, "\xE4X.TXT"},  // bytes above 127 are not letters
      {"A.B.C", true, kBadFileName, ""},
      {"FOO..", true, kBadFileName, ""},
      {"MY FILE", true, kBadFileName, ""},
      {"MY FILE", false, 0, "MY FILE"},  // a directory may hold a blank
      {"board.news.d", false, kBadFileName, ""},
      {"boardnews", false, 0, "BOARDNEW.S"},
      {"MSG?????.001", true, 0, "MSG?????.001"},
  };
  for (const Case& c : cases) {
    // The preset text matches no expected form, so a success that leaves form unwritten fails the
    // row.
    std::string form = "unchanged";
    EXPECT_EQ(short_form(c.component, c.file, form), c.condition) << c.component;
    if (c.condition == 0) {
      EXPECT_EQ(form, c.form) << c.component;
    }
  }
}

// Parsing only splits and checks. Parts keep their case and length, ".." stays a part for the
// caller to apply, and just the drive letter is raised to upper case. Doubled separators leave no
// empty part.
TEST(ParseDosName, DrivesSeparatorsAndForbiddenBytes) {
  struct Case {
    std::string name;
    bool wildcards;
    int condition;
    // 0 stands for a name without a drive.
    char drive;
    bool rooted;
    std::vector<std::string> parts;
  };
  // The rows of 129 and 130 bytes hold both sides of the length limit. In "D*\\" the final
  // separator makes "D*" a directory component, so its wildcard is refused even when wildcards are
  // allowed.
  const Case cases[] = {
      // name                        wildcards condition    drive rooted parts
      {"C:\\BOARD\\NEWS\\MAIN.NWS", false, 0, 'C', true, {"BOARD", "NEWS", "MAIN.NWS"}},
      {"c:main.nws", false, 0, 'C', false, {"main.nws"}},
      {"\\\\board//x", false, 0, 0, true, {"board", "x"}},
      {"NEWS\\", false, 0, 0, false, {"NEWS"}},
      {"C:", false, 0, 'C', false, {}},
      {"..\\X", false, 0, 0, false, {"..", "X"}},
      {"", false, kBadFileNameOrNumber, 0, false, {}},
      {std::string(129, 'A'), false, 0, 0, false, {std::string(129, 'A')}},
      {std::string(130, 'A'), false, kBadFileName, 0, false, {}},
      {"A<B", false, kBadFileName, 0, false, {}},
      {"A\"B", false, kBadFileName, 0, false, {}},
      {"A\001B", false, kBadFileName, 0, false, {}},
      {"A+B", false, kBadFileName, 0, false, {}},
      {"A,B", false, kBadFileName, 0, false, {}},
      {"A;B", false, kBadFileName, 0, false, {}},
      {"A=B", false, kBadFileName, 0, false, {}},
      {"A[B]", false, kBadFileName, 0, false, {}},
      {"A|B", false, kBadFileName, 0, false, {}},
      {"1:X", false, kBadFileName, 0, false, {}},
      {"C:\\A:B", false, kBadFileName, 0, false, {}},
      {"MSG?????.001", false, kBadFileName, 0, false, {}},
      {"MSG?????.001", true, 0, 0, false, {"MSG?????.001"}},
      {"*.*", true, 0, 0, false, {"*.*"}},
      {"D*\\X", true, kBadFileName, 0, false, {}},  // wildcards only in the last component
      {"D*\\", true, kBadFileName, 0, false, {}},
  };
  for (const Case& c : cases) {
    DosName dos;
    EXPECT_EQ(parse_dos_name(c.name, c.wildcards, dos), c.condition) << c.name;
    // A refused name promises nothing about dos; the remaining columns of such rows are filler.
    if (c.condition != 0) continue;
    EXPECT_EQ(dos.drive, c.drive) << c.name;
    EXPECT_EQ(dos.rooted, c.rooted) << c.name;
    EXPECT_EQ(dos.parts, c.parts) << c.name;
  }
}

// This predicate cuts nothing, so it is stricter than short_form: "NEWSFILES", "FOO." and ".NWS"
// have a short form but are not valid names themselves. Lower case is accepted.
TEST(ValidShortName, OnePredicateForChecksAndSearch) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {"MSG00001.001", true},
      {"msg1.001", true},
      {"MATCH.$$$", true},
      {"README", true},
      {"A", true},
      {"ABCDEFGH.ABC", true},
      {"\xCD\xCD.TXT", true},
      {"NEWSFILES", false},
      {"A.B.C", false},
      {"FOO.", false},
      {".NWS", false},
      {"MY FILE", false},
      {"MAIN.NWSX", false},
      {"", false},
      {"MSG?.001", false},
      {"A+B.TXT", false},
      {"ABCDEFGHI.TXT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_short_name(c.name), c.valid) << c.name;
}

// Pattern and name are compared as a name field of eight and an extension of three, filled up with
// blanks. "M?G.001" fails on "MG.001" because "?" takes the "G" and the pattern's "G" then meets a
// blank.
TEST(WildcardMatch, FixedFieldRule) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      // pattern        name              match
      {"MSG?????.001", "MSG.001", true},  // "?" matches the blank fill
      {"MSG?????.001", "MSG1.001", true},
      {"MSG?????.001", "MSG12345.001", true},
      {"MSG?????.001", "MSG00001.01", false},
      {"MSG?????.001", "MSG00001.002", false},
      {"MSG?????.001", "MSG00001", false},
      {"M?G.001", "MG.001", false},
      {"M?G.001", "MXG.001", true},
      {"*.*", "README", true},
      {"*.*", "A.B", true},
      {"*", "README", true},
      {"*", "A.B", false},  // "*" fills the name field only
      {"M*.NWS", "MAIN.NWS", true},
      {"M*X.NWS", "MAIN.NWS", true},  // what follows "*" in its field is not looked at
      {"*.N?S", "MAIN.NWS", true},
      {"*.N?S", "MAIN.NS", false},  // "S" against the blank fill
      {"BULTEX.CFG", "bultex.cfg", true},
      {"BULTEX.CFG", "BULTEX.CF", false},
      {"*.N?S", "MAIN.NXS", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
  }
}

// Bits 0x2 and 0x4 count, either one being enough: 0x26 has both, 0x21 neither. Text without "0x"
// and digits after it counts as not hidden.
TEST(DosAttributes, HiddenOrSystemBits) {
  struct Case {
    // A std::string, because the binary rows go on after a zero byte; their explicit length of 10
    // keeps those bytes.
    std::string value;
    bool hidden;
  };
  const Case cases[] = {
      {"0x22", true},
      {"0x4", true},
      {"0X26", true},
      {"0x2", true},
      {"0x20", false},
      {"0x1", false},
      {"0x21", false},
      {std::string("0x22\0\0\4\0\4\0", 10), true},  // the binary form of newer Samba versions
      {std::string("0x20\0\0\4\0\4\0", 10), false},
      {"", false},
      {"22", false},
      {"0x", false},
      {"junk", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dos_hidden_or_system(c.value), c.hidden) << c.value;
}

// better_twin tells whether its first spelling beats the second as the match for the third. An
// exact match wins from either side; otherwise byte order decides, where upper case sorts before
// lower.
TEST(CaseTwins, ExactSpellingElseSmallest) {
  EXPECT_TRUE(better_twin("MAIN.NWS", "main.nws", "MAIN.NWS"));
  EXPECT_FALSE(better_twin("Main.nws", "MAIN.NWS", "MAIN.NWS"));
  EXPECT_TRUE(better_twin("MAIN.NWS", "main.nws", "mAIN.NWS"));   // smaller
  EXPECT_FALSE(better_twin("main.nws", "Main.nws", "mAIN.NWS"));  // 'm' sorts after 'M'
  EXPECT_TRUE(equal_ignoring_case("msg00001.001", "MSG00001.001"));
  EXPECT_FALSE(equal_ignoring_case("\xE4", "\xC4"));  // only a to z fold
}

}  // namespace
}  // namespace bultex
