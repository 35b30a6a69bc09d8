#include "view/rip_text.h"

#include <gtest/gtest.h>

#include <string>

namespace bultex {
namespace {

TEST(RipText, WhereTheTextOfARipPageBegins) {
  struct Case {
    std::string rip;
    std::optional<std::string> c_page;
    std::string text;  // what the viewer shows
  };
  const std::string c = "^CS^VN\r\n^C6^FN^C0, hi\r\n";
  const Case cases[] = {
      // MAINR.NWS                          MAINC.NWS          shown
      {"!|c0F|#|#\r\n" + c, c, c},
      {"!|c0F|#|#\r\n" + c, std::nullopt, c},  // no C page: after the last RIP line
      // a C page changed since: the RIP lines decide
      {"!|c0F|#|#\r\n" + c, "^CS\r\n", c},
      // a body line of the C page that looks like a RIP line: the C page decides
      {"!|c0F\r\n" + c + "!|x\r\nlast\r\n", c + "!|x\r\nlast\r\n", c + "!|x\r\nlast\r\n"},
      {"!|c0F\r\n" + c + "!|x\r\nlast\r\n", std::nullopt, "last\r\n"},
      {"!|1K|w00\\\r\n|c0F|#\r\n" + c, std::nullopt, c},  // a RIP line carried on by "\"
      {"!|a\r\n!|b\\\r\n\\\r\nmore\r\n" + c, std::nullopt, c},
      {"!|a\n" + c, std::nullopt, c},  // LF alone ends a line too
      {c, std::nullopt, c},            // no RIP line at all: the whole page
      {"", std::nullopt, ""},
      {"!|a|#|#", std::nullopt, ""},                   // RIP lines only
      {"x!|a\r\n" + c, std::nullopt, "x!|a\r\n" + c},  // "!|" not at a line's start
      {"!|a\r\n", "", ""},                             // an empty C page decides nothing
      {c, c, c},                                       // a RIP page without its lead-in file
  };
  for (const Case& k : cases) {
    const std::optional<std::string_view> c_page =
        k.c_page ? std::optional<std::string_view>(*k.c_page) : std::nullopt;
    EXPECT_EQ(k.rip.substr(rip_text_start(k.rip, c_page)), k.text) << k.rip;
  }
}

}  // namespace
}  // namespace bultex
