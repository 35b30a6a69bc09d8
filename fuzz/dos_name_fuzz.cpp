// DOS names over arbitrary bytes: the parse, the 8.3 form, the valid-name predicate, the
// fixed-field wildcard match, the case rules, and the name services on the in-memory disk
// (making names absolute, "." and "..", the drive letters, the search, opening and creating).
//
// Input: up to three texts separated by LF (a byte no name may hold): a name, a pattern and a
// third text for the case rule.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "run/dos/dos_name.h"
#include "run/dos/staged_names.h"
#include "run/files.h"
#include "run/text.h"
#include "testing/memory_disk.h"

using namespace bultex;
using bultex::fuzz::shown;

namespace {

// The cast matters where char is signed: a byte of 128 or more would otherwise be negative and
// count as a control byte. The separators and the colon are left to check_parse, which tests them
// itself.
bool is_forbidden(char c) {
  return static_cast<unsigned char>(c) < 32 ||
         std::string_view("\"+,;<=>[]|").find(c) != std::string_view::npos;
}

bool has_lower(std::string_view t) {
  for (char c : t) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// Folds the ASCII letters alone, so bytes above 127 pass unchanged whatever the locale.
std::string lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Name part and extension of an 8.3 form are at most 8 and 3 characters, with one dot at most.
bool short_shape(std::string_view form) {
  // For "A.B.C" the dot is at 1 and three characters follow it, which the lengths allow; only the
  // search for a second dot refuses it.
  const std::size_t dot = form.find('.');
  if (dot == std::string_view::npos) return form.size() <= 8;
  return dot <= 8 && form.size() - dot - 1 <= 3 &&
         form.find('.', dot + 1) == std::string_view::npos;
}

// Parses one name twice, with wildcards refused and allowed, and holds the two results against
// each other. Components of the wider parse then go through short_form.
void check_parse(std::string_view name) {
  DosName plain;
  DosName wild;
  const int p = parse_dos_name(name, false, plain);
  const int w = parse_dos_name(name, true, wild);
  FUZZ_CHECK(fuzz::one_of(p, {0, kBadFileNameOrNumber, kBadFileName}), shown(name));
  FUZZ_CHECK(fuzz::one_of(w, {0, kBadFileNameOrNumber, kBadFileName}), shown(name));
  // Allowing wildcards may only widen what is accepted, so success in the strict parse implies
  // success in the other.
  FUZZ_CHECK(p != 0 || w == 0, "a name without wildcards is refused when wildcards are allowed");
  FUZZ_CHECK((p == kBadFileNameOrNumber) == name.empty());
  // A refused name leaves no components to rely on; everything below reads wild.
  if (w != 0) return;
  FUZZ_CHECK(name.size() <= kMaxDosName);
  FUZZ_CHECK(wild.drive == 0 || (wild.drive >= 'A' && wild.drive <= 'Z'));
  for (std::size_t i = 0; i < wild.parts.size(); ++i) {
    const std::string& part = wild.parts[i];
    FUZZ_CHECK(!part.empty(), "an empty component");
    for (char c : part) {
      FUZZ_CHECK(c != '\\' && c != '/' && c != ':' && !is_forbidden(c), "a bad byte in a component",
                 shown(part));
      if (c == '?' || c == '*') {
        FUZZ_CHECK(i + 1 == wild.parts.size() && !wild.ends_in_separator,
                   "a wildcard outside the last component", shown(name));
      }
    }
    if (part == "." || part == "..") continue;
    for (bool file : {false, true}) {
      std::string form;
      const int s = short_form(part, file, form);
      FUZZ_CHECK(s == 0 || s == kBadFileName);
      // A component may parse and still have no 8.3 form, so this refusal is legitimate.
      if (s != 0) continue;
      FUZZ_CHECK(!has_lower(form), "an 8.3 form with lower case", shown(form));
      FUZZ_CHECK(short_shape(form), "an 8.3 form of the wrong shape", shown(form));
      std::string again;
      // Reducing a form again must give the same form, or a name passed through twice could end up
      // meaning another file.
      FUZZ_CHECK(short_form(form, file, again) == 0 && again == form, "the 8.3 form is not stable",
                 shown(form));
    }
  }
  if (p == 0) FUZZ_CHECK(plain.parts == wild.parts && plain.drive == wild.drive);
}

void check_short_name(std::string_view name) {
  if (!is_valid_short_name(name)) return;
  FUZZ_CHECK(short_shape(name) && !name.empty());
  std::string form;
  FUZZ_CHECK(short_form(name, true, form) == 0 && form == upper(name),
             "a valid 8.3 name is not its own form", shown(name));
  FUZZ_CHECK(wildcard_match("*.*", name), shown(name));
  FUZZ_CHECK(wildcard_match("????????.???", name), shown(name));
  FUZZ_CHECK(wildcard_match(upper(name), name), shown(name));
  FUZZ_CHECK(wildcard_match(lower(name), name), shown(name));
  // A lone "*" fills the name field and leaves the extension blank, so it must match "README" but
  // not "A.TXT".
  FUZZ_CHECK(wildcard_match("*", name) == (name.find('.') == std::string_view::npos), shown(name));
}

// Folding the two sides in opposite directions, both ways round, exposes a match that folds only
// one of them.
void check_match(std::string_view pattern, std::string_view name) {
  const bool m = wildcard_match(pattern, name);
  FUZZ_CHECK(m == wildcard_match(upper(pattern), lower(name)), "the match depends on case");
  FUZZ_CHECK(m == wildcard_match(lower(pattern), upper(name)), "the match depends on case");
}

void check_case_rules(std::string_view a, std::string_view b, std::string_view asked) {
  FUZZ_CHECK(equal_ignoring_case(a, b) == (upper(a) == upper(b)));
  FUZZ_CHECK(equal_ignoring_case(a, b) == equal_ignoring_case(b, a));
  if (a != b) {
    // For two different texts exactly one order may win; if both or neither did, the file chosen
    // between twins would depend on the order they were met in.
    FUZZ_CHECK(better_twin(a, b, asked) != better_twin(b, a, asked),
               "the case rule is not a choice");
  }
  FUZZ_CHECK(!better_twin(a, a, asked));
  // The attribute test: the last hexadecimal digit of a "0x" text, its hidden or system bits.
  bool want = false;
  if (a.size() >= 3 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X')) {
    int low = -1;
    for (std::size_t i = 2; i < a.size(); ++i) {
      const char c = a[i];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      // A byte that is no hexadecimal digit ends the number without voiding it: "0x2G" still
      // counts as 2.
      if (v < 0) break;
      low = v;
    }
    // The test for low >= 0 is needed because -1 & 6 is 6, which would make "0xZ" count as hidden.
    // With digits, "0x22" gives 2 & 6 = 2, true, and "0x21" gives 1 & 6 = 0, false.
    want = low >= 0 && (low & 6) != 0;
  }
  FUZZ_CHECK(dos_hidden_or_system(a) == want);
}

// C and D lead to directories that check_services fills; E has a root that is never created there,
// and the other letters have none.
DriveMap drives() {
  DriveMap map;
  map.roots['C' - 'A'] = "/dos/c";
  map.roots['D' - 'A'] = "/dos/d";
  map.roots['E' - 'A'] = "/dos/missing";
  return map;
}

// The name services: whatever a name is, the outcome is a named condition or a file, the search
// gives valid upper-case names only, and no temporary outlives its discard.
void check_services(const std::string& name) {
  // Each call builds its own disk, so files created for one name cannot affect the next. The
  // search and the reading come first and see this tree untouched; the staging runs after
  // open_write may have changed it.
  MemoryDisk disk("/dos/c/BOARD");
  disk.add_file("/dos/c/BOARD/MSG00001.001", "a\r\n");
  disk.add_file("/dos/c/BOARD/msg2.001", "b\r\n");
  disk.add_file("/dos/c/BOARD/Bultex.Cfg", "001\r\n");
  disk.add_file("/dos/c/BOARD/a long name.txt", "c\r\n");
  disk.add_file("/dos/c/BOARD/HIDDEN.TXT", "h\r\n");
  disk.set_dos_attributes("/dos/c/BOARD/HIDDEN.TXT", "0x22");
  disk.add_file("/dos/c/BOARD/NEWS/MAIN.NWS", "old\r\n");
  // Differs from the entry above only in case, so a lookup of this name has to choose between
  // twins.
  disk.add_file("/dos/c/BOARD/NEWS/main.nws", "twin\r\n");
  disk.add_dir("/dos/c/BOARD/NEWSFILE.S");
  disk.add_file("/dos/c/NEWS/MAINC.NWS", "c\r\n");
  disk.add_file("/dos/d/ROOT.TXT", "d\r\n");
  disk.add_symlink("/dos/c/BOARD/LINK.NWS", "/dos/c/NEWS/MAINC.NWS");
  disk.add_symlink("/dos/c/BOARD/DANGLE.NWS", "/dos/c/NOWHERE/X.NWS");
  disk.add_symlink("/dos/c/BOARD/UP", "/dos/c");
  disk.add_fifo("/dos/c/BOARD/FIFO");
  Files files(disk, drives());

  auto allowed = [&](const Condition& c, const char* what) {
    FUZZ_CHECK(fuzz::known_condition(c.number), what, shown(name) + " " + std::to_string(c.number));
  };

  try {
    std::size_t count = 0;
    for (std::string found = files.find_first(name); !found.empty(); found = files.find_next()) {
      FUZZ_CHECK(is_valid_short_name(found) && !has_lower(found), "the search gave a bad name",
                 shown(found));
      // No directory built here holds 16 entries, so the bound turns a search that never ends into
      // a reported failure instead of a hang.
      FUZZ_CHECK(++count <= 16, "the search gave more names than there are");
    }
  } catch (const Condition& c) {
    allowed(c, "the search failed with an unknown condition");
  }

  try {
    if (std::optional<TextFile> f = files.try_open_read(name)) {
      files.at_end(*f);
      files.close(*f);
    }
  } catch (const Condition& c) {
    allowed(c, "opening failed with an unknown condition");
  }

  try {
    TextFile f = files.open_write(name);
    files.write_line(f, "new");
    files.close(f);
  } catch (const Condition& c) {
    allowed(c, "creating failed with an unknown condition");
  }

  try {
    TextFile f = files.open_staged(name);
    files.write_line(f, "page");
    // Names of even length are closed and then published; the others leave the staged file open,
    // so that close_all has to discard it. Using the length keeps a run repeatable.
    if (name.size() % 2 == 0) {
      files.close(f);
      files.publish(f);
    }
  } catch (const Condition& c) {
    allowed(c, "staging failed with an unknown condition");
  }
  files.close_all();
  FUZZ_CHECK(disk.open_handles() == 0, "a file is still open after close_all");
  // The slash ties the prefix to the start of a path component, so the same letters inside a name
  // do not count.
  const std::string hidden = "/" + std::string(staged_names::kPrefix);
  FUZZ_CHECK(disk.dump().find(hidden) == std::string::npos, "a temporary remains", disk.dump());
  for (const std::string& made : disk.created()) {
    const std::string base = made.substr(made.rfind('/') + 1);
    // Temporaries are listed among the created files too, and their names need not follow the 8.3
    // rule.
    if (base.starts_with(staged_names::kPrefix)) continue;
    std::string form;
    FUZZ_CHECK(!has_lower(base) && short_form(base, true, form) == 0 && form == base,
               "a file was created under a name that is no 8.3 form", made);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (texts.size() < 3) {
    const std::size_t end = input.find('\n', start);
    // Without a further LF, end is npos and serves as the count, taking the rest of the input.
    // After three texts the loop stops, so "A\nB\nC\nD" gives A, B and C and drops D.
    texts.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (texts.size() < 3) texts.emplace_back();
  const std::string& name = texts[0];
  const std::string& pattern = texts[1];

  check_parse(name);
  check_parse(pattern);
  std::string form;
  // The results are ignored: these calls give short_form the raw text, separators and all, where
  // check_parse gives it only parsed components.
  short_form(name, true, form);
  short_form(name, false, form);
  check_short_name(name);
  check_short_name(pattern);
  check_match(pattern, name);
  // The roles are swapped so that each text is also tried as the pattern.
  check_match(name, pattern);
  check_case_rules(name, pattern, texts[2]);
  check_services(name);
  if (!pattern.empty()) check_services(pattern);
  return 0;
}
