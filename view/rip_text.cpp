/*
 * Finds the text's offset by matching the C page at the end, or else in one pass over the lines.
 */
#include "view/rip_text.h"

namespace bultex {

std::size_t rip_text_start(std::string_view rip_page, std::optional<std::string_view> c_page) {
  if (c_page && !c_page->empty() && rip_page.ends_with(*c_page)) {
    return rip_page.size() - c_page->size();
  }
  std::size_t start = 0;
  bool carried_on = false;  // the line before ended in "\" within a RIP line
  for (std::size_t line = 0; line < rip_page.size();) {
    const std::size_t lf = rip_page.find('\n', line);
    const std::size_t next = lf == std::string_view::npos ? rip_page.size() : lf + 1;
    std::string_view text = rip_page.substr(line, next - line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    const bool rip_line = carried_on || text.starts_with("!|");
    // A later RIP line moves the start on again, so plain lines between two RIP lines are skipped
    // with them.
    if (rip_line) start = next;
    carried_on = rip_line && text.ends_with('\\');
    line = next;
  }
  return start;
}

}  // namespace bultex
