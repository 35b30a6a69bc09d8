/*
 * Runs the two command line steps on a RunState built over a memory disk and a console without
 * descriptor, so the output stays in memory. A table covers accepted and refused options; two more
 * tests take a number too long for the code and a value too large for the number.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include "run/run_state.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

struct Case {
  const char* tail;
  bool refused;
  int16_t number;
  const char* code;
};

TEST(CommandLine, OptionTextSelectsTheConference) {
  // 1.5 and 2.5 both round to the even 2, while 0.4 rounds to 0 and is refused just like "AB",
  // which has no number at all.
  const Case cases[] = {
      // tail            refused  number  code
      {"/C=12", false, 12, "012"},
      {"/c=12", false, 12, "012"},
      {"X/C=12", false, 12, "012"},
      {"/C=1234", false, 123, "123"},
      {"/C=1.5", false, 2, "002"},
      {"/C=2.5", false, 2, "002"},
      {"/C=1 2", false, 12, "012"},
      {"/C=7AB", false, 7, "007"},
      {"/C=&HF", false, 15, "015"},
      {"/C=-5", false, -5, "0-5"},
      {"   /C=7   ", false, 7, "007"},
      {"/C=0", true, 0, ""},
      {"/C=", true, 0, ""},
      {"/C=AB", true, 0, ""},
      {"/C=0.4", true, 0, ""},
      {"", true, 0, ""},
      {"HELLO", true, 0, ""},
  };
  for (const Case& c : cases) {
    MemoryDisk disk;
    Files files(disk, {});
    Console console(-1);
    RunState st(console, files);
    st.command_tail = c.tail;
    read_command_line(st);
    EXPECT_EQ(st.stop_flag, c.refused) << c.tail;
    EXPECT_EQ(st.conference_number, c.number) << c.tail;
    if (!c.refused) {
      derive_conference_code(st);
      EXPECT_EQ(st.conference_code, c.code) << c.tail;
    }
  }
}

TEST(CommandLine, NumbersOfFourDigitsKeepTheLastThree) {
  MemoryDisk disk;
  Files files(disk, {});
  Console console(-1);
  RunState st(console, files);
  st.conference_number = 1000;
  derive_conference_code(st);
  // "0001000" keeps its last three characters, so the leading 1 is lost.
  EXPECT_EQ(st.conference_code, "000");
}

TEST(CommandLine, OverflowingValueIsConditionSix) {
  MemoryDisk disk;
  Files files(disk, {});
  Console console(-1);
  RunState st(console, files);
  // 9E9 fits the three characters read, yet is far beyond an int16_t.
  st.command_tail = "/C=9E9";
  try {
    read_command_line(st);
    FAIL() << "no condition";
  } catch (const Condition& c) {
    EXPECT_EQ(c.number, kOverflow);
    EXPECT_EQ(st.label, 10000);
  }
}

}  // namespace
}  // namespace bultex
