#include "config/config_lookup.h"

#include <gtest/gtest.h>

#include "testing/run_fixture.h"

namespace bultex {
namespace {

TEST(ConfigLookup, FirstLineBeginningWithTheCodeWins) {
  struct Case {
    const char* config;
    const char* code;
    const char* found;  // nullptr: not found
  };
  const Case cases[] = {
      // BULTEX.CFG                                   code   line found
      {"", "001", nullptr},
      {";001,A,,,,,,,,,\r\n", "001", nullptr},       // a comment
      {" 001,A\r\n", "001", nullptr},                // a blank before the code
      {"0015,A\r\n001,B\r\n", "001", "0015,A"},      // only three characters compared
      {"001\r\n", "001", "001"},                     // found; the record check refuses it
      {"001,A\r\n001,B\r\n", "001", "001,A"},        // the first of two
      {"\r\n00\r\n002,X\r\n012,Y", "012", "012,Y"},  // short lines passed over; no CR LF
      {"001,A\r\n\x1A"
       "012,Y\r\n",
       "012", nullptr},  // nothing after Ctrl-Z
      {"0-5,A\r\n", "0-5", "0-5,A"},
  };
  for (const Case& c : cases) {
    RunFixture run;
    run.disk.add_file("/board/bultex.cfg", c.config);
    run.st.conference_code = c.code;
    check_config_exists(run.st);
    ASSERT_FALSE(run.st.stop_flag) << c.config;
    find_conference_line(run.st);
    EXPECT_EQ(run.st.stop_flag, c.found != nullptr) << c.config;
    if (c.found) {
      EXPECT_EQ(run.st.line, c.found) << c.config;
    }
  }
}

TEST(ConfigLookup, OnlyAnOrdinaryFileCounts) {
  struct Case {
    const char* what;
    void (*make)(MemoryDisk&);
  };
  const Case cases[] = {
      {"missing", [](MemoryDisk&) {}},
      {"a directory", [](MemoryDisk& d) { d.add_dir("/board/BULTEX.CFG"); }},
      {"hidden",
       [](MemoryDisk& d) {
         d.add_file("/board/BULTEX.CFG", "001,A\r\n");
         d.set_dos_attributes("/board/BULTEX.CFG", "0x22");
       }},
      {"system",
       [](MemoryDisk& d) {
         d.add_file("/board/BULTEX.CFG", "001,A\r\n");
         d.set_dos_attributes("/board/BULTEX.CFG", "0x4");
       }},
  };
  for (const Case& c : cases) {
    RunFixture run;
    c.make(run.disk);
    check_config_exists(run.st);
    EXPECT_TRUE(run.st.stop_flag) << c.what;
    EXPECT_EQ(run.printed(), "SORRY, BULTEX.CFG DOES NOT EXIST\r\n") << c.what;
  }
}

}  // namespace
}  // namespace bultex
