// The text part of a RIP page: MAINR.NWS is HEADR.RIP's bytes (RIP graphics commands) followed
// by MAIN's C page, and the viewer shows the part after the graphics.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace bultex {

// Where the text of rip_page begins. With MAIN's C page at hand and not empty: where rip_page
// ends in those bytes, whole. Otherwise: after the last RIP line (one that begins with "!|",
// and the lines a "\" at its end carries it on to), or at 0 when there is none.
//   "!|c0F|#|#\r\nHELLO\r\n", c page "HELLO\r\n"  => 11
//   "!|c0F\\\r\n|#\r\n^CS\r\n", no c page         => 12 (after the line it carries on to)
//   "^CS\r\n", no c page                          => 0
std::size_t rip_text_start(std::string_view rip_page, std::optional<std::string_view> c_page);

}  // namespace bultex
