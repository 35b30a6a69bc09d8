#include "nightly/defined_conferences.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "run/failure.h"
#include "testing/board_fixture.h"
#include "testing/memory_disk.h"

namespace bultex {
namespace {

using Codes = std::vector<std::string>;
using namespace std::string_literals;

TEST(DefinedConferences, LinesOfThreeDigitsEachOnceInFileOrder) {
  struct Case {
    std::string config;
    Codes codes;
  };
  const Case cases[] = {
      {"", {}},
      {"002,B\r\n001,A\r\n", {"002", "001"}},
      {";001,A\r\n 002,B\r\n0-5,C\r\nAB1,D\r\n12\r\n\r\n", {}},  // comment, blank, sign, short
      {"0015,A\r\n001,B\r\n003\r\n", {"001", "003"}},            // each once; a bare code
      {"000,A\n001,B\r\n", {"000"}},                             // a lone LF stays in the line
      {"001,A\r\n\x1A"
       "002,B\r\n",
       {"001"}},  // nothing after Ctrl-Z
      {"0\0"
       "07,A\r\n"s,
       {"007"}},  // NULs are no part of the data
  };
  for (const Case& c : cases) {
    MemoryDisk disk;
    disk.add_file("/board/bultex.cfg", c.config);
    Files files(disk, {});
    EXPECT_EQ(defined_conferences(files), std::optional<Codes>(c.codes)) << c.config;
    EXPECT_EQ(disk.open_handles(), 0);
  }
}

TEST(DefinedConferences, FoundAsARunFindsIt) {
  // Only an ordinary file counts, as for the run's existence check.
  MemoryDisk missing;
  missing.add_dir("/board/BULTEX.CFG");
  Files none(missing, {});
  EXPECT_EQ(defined_conferences(none), std::nullopt);

  MemoryDisk hidden;
  hidden.add_file("/board/BULTEX.CFG", "001,A\r\n");
  hidden.set_dos_attributes("/board/BULTEX.CFG", "0x22");
  Files hidden_files(hidden, {});
  EXPECT_EQ(defined_conferences(hidden_files), std::nullopt);

  // The working directory on a mapped drive, the name in mixed case.
  MemoryDisk mapped("/srv/bbs/board");
  mapped.add_file("/srv/bbs/board/Bultex.Cfg", "001,A\r\n");
  Files mapped_files(mapped, drives({{'C', "/srv/bbs"}}));
  EXPECT_EQ(defined_conferences(mapped_files), std::optional<Codes>({"001"}));
}

TEST(DefinedConferences, AFileThatCannotBeReadIsItsCondition) {
  MemoryDisk disk;
  disk.add_file("/board/BULTEX.CFG", "001,A\r\n");
  disk.fail_next(MemoryDisk::Op::read, "BULTEX.CFG", EIO);
  Files files(disk, {});
  try {
    defined_conferences(files);
    ADD_FAILURE() << "no condition";
  } catch (const Condition& c) {
    EXPECT_EQ(c.number, kDeviceIoError);
  }
}

TEST(DefinedConferences, OptionValuesAndArguments) {
  EXPECT_EQ(option_value("001"), "1");
  EXPECT_EQ(option_value("012"), "12");
  EXPECT_EQ(option_value("120"), "120");
  EXPECT_EQ(option_value("000"), "1E3");
  EXPECT_EQ(code_of_argument("1"), "001");
  EXPECT_EQ(code_of_argument("012"), "012");
  EXPECT_EQ(code_of_argument("999"), "999");
  for (const char* bad : {"", "1000", "-5", "1E3", "a", "1 "})
    EXPECT_EQ(code_of_argument(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace bultex
