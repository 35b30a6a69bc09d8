/*
 * Fills and edits the table of what is shown for each two-character code. built_in enters the
 * default actions, and apply_line then changes them one line of text at a time, both through set.
 * apply_line cuts the line from the front into code, kind and value and touches the table only
 * after its checks have passed, so a refused line leaves the earlier action in force.
 */
#include "view/code_table.h"

#include <charconv>

namespace bultex {

namespace {

// The sample texts of a board that shows its pages: a fictional sender and the board software's
// version line.
constexpr std::string_view kSenderFirst = "Evangeline";
constexpr std::string_view kSenderLast = "Thornbury";
constexpr std::string_view kVersion = "HollowBoard v2.10";

CodeAction action(CodeKind kind) {
  CodeAction a;
  a.kind = kind;
  return a;
}

CodeAction colour(int c) {
  CodeAction a = action(CodeKind::colour);
  a.colour = c;
  return a;
}

CodeAction text(std::string_view t) {
  CodeAction a = action(CodeKind::text);
  a.text = text_cells(t);
  return a;
}

// The words of a line: the first word, and the rest after the blanks that follow it.
std::string_view first_word(std::string_view& line) {
  // With no blank left, find gives npos and the word is the whole line. The blank that ends a word
  // stays in line, and apply_line counts on it when it cuts a text's value.
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view word = line.substr(0, end);
  line.remove_prefix(end);
  return word;
}

}  // namespace

CodeTable CodeTable::built_in() {
  CodeTable t;
  t.set("CS", action(CodeKind::screen));
  t.set("PB", action(CodeKind::more));
  t.set("FN", action(CodeKind::caller_first));
  t.set("LN", action(CodeKind::caller_last));
  t.set("FS", text(kSenderFirst));
  t.set("LS", text(kSenderLast));
  t.set("DT", action(CodeKind::date));
  t.set("TM", action(CodeKind::time));
  t.set("VN", text(kVersion));
  t.set("C0", colour(kDefaultColour));
  constexpr std::string_view kDigits = "123456789ABCDEF";
  // The digit's place plus one is the colour: A is at place 9, so CA gets colour 10.
  for (std::size_t i = 0; i < kDigits.size(); ++i) {
    const char code[2] = {'C', kDigits[i]};
    t.set(std::string_view(code, 2), colour(static_cast<int>(i) + 1));
  }
  return t;
}

// code must hold at least two characters, as they are read unchecked. actions_ and defined_ grow
// together, so one place serves both.
void CodeTable::set(std::string_view code, CodeAction a) {
  int16_t& i = index_[key(code[0], code[1])];
  if (i < 0) {
    i = static_cast<int16_t>(actions_.size());
    actions_.emplace_back();
    defined_.push_back(false);
  }
  actions_[static_cast<std::size_t>(i)] = std::move(a);
  defined_[static_cast<std::size_t>(i)] = true;
}

std::string CodeTable::apply_line(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos || line[start] == ';') return {};
  line.remove_prefix(start);
  const std::string_view code = first_word(line);
  if (code.size() != 2 || !is_code_character(code[0]) || !is_code_character(code[1])) {
    return "a code is two letters or digits, not \"" + std::string(code) + "\"";
  }
  // A line with a code alone becomes empty here, so its kind is empty and it ends in the last
  // error below.
  const std::size_t blanks = std::min(line.find_first_not_of(' '), line.size());
  line.remove_prefix(blanks);
  const std::string_view kind = first_word(line);
  // What follows the kind: a text's value after exactly one blank, anything else's word.
  const std::string_view value = line.empty() ? line : line.substr(1);
  // Only the outer blanks go: "  12  " gives "12", but "1 2" stays whole and is refused as a
  // colour.
  std::string_view word = line;
  word.remove_prefix(std::min(word.find_first_not_of(' '), word.size()));
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);

  static constexpr struct {
    std::string_view name;
    CodeKind kind;
  } kPlain[] = {{"screen", CodeKind::screen},
                {"more", CodeKind::more},
                {"caller-first", CodeKind::caller_first},
                {"caller-last", CodeKind::caller_last},
                {"date", CodeKind::date},
                {"time", CodeKind::time}};
  if (kind == "text") {
    set(code, text(value));
    return {};
  }
  if (kind == "colour" || kind == "color") {
    if (word == "default") {
      set(code, colour(kDefaultColour));
      return {};
    }
    int n = -1;
    const auto [end, err] = std::from_chars(word.data(), word.data() + word.size(), n);
    // from_chars stops at the first character that is no digit, so the end is compared too: "1 2"
    // reads as 1 but ends early. An empty word fails through err.
    if (err != std::errc() || end != word.data() + word.size() || n < 0 || n > 15) {
      return "a colour is 0 to 15 or default, not \"" + std::string(word) + "\"";
    }
    set(code, colour(n));
    return {};
  }
  for (const auto& plain : kPlain) {
    if (kind != plain.name) continue;
    if (!word.empty()) return std::string(kind) + " takes no value";
    set(code, action(plain.kind));
    return {};
  }
  if (kind == "none") {
    if (!word.empty()) return "none takes no value";
    const int16_t i = index_[key(code[0], code[1])];
    // Only the flag is cleared; the place stays for a later set. A code that never had a place is
    // accepted without change.
    if (i >= 0) defined_[static_cast<std::size_t>(i)] = false;
    return {};
  }
  return "no such action: \"" + std::string(kind) +
         "\" (colour, text, screen, more, caller-first, caller-last, date, time or none)";
}

}  // namespace bultex
