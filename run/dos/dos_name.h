// DOS name rules, pure: the parse of a name into drive and components, the 8.3 form of one
// component, the one valid-8.3 predicate, the fixed-field wildcard match and the case rule that
// picks one entry among names that differ only in case. Nothing here touches a disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bultex {

// The case rule of names: "a" to "z" become "A" to "Z", every other byte (128 to 255 included)
// stays. "main.nws" => "MAIN.NWS", "\x84" => "\x84".
constexpr char upper_byte(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// The bytes that case applies to: "a" to "z" and "A" to "Z".
constexpr bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
std::string upper_name(std::string_view name);

// The longest name the program opens, creates or searches for.
constexpr std::size_t kMaxDosName = 129;

// A DOS name taken apart, before "." and ".." are resolved.
//   "C:\BOARD\NEWS\MAIN.NWS" => drive 'C', rooted, {"BOARD", "NEWS", "MAIN.NWS"}
//   "c:main.nws"             => drive 'C', not rooted, {"main.nws"}
//   "\\board//x"             => no drive, rooted, {"board", "x"} (a run of separators is one)
//   "NEWS\"                  => no drive, not rooted, {"NEWS"}, ends_in_separator
struct DosName {
  char drive = 0;  // 'A' to 'Z', or 0 when the name has none
  bool rooted = false;
  bool ends_in_separator = false;
  std::vector<std::string> parts;
};

// Checks what holds for the whole name and splits it. Returns 0 or a condition:
//   ""                      => 52
//   130 characters          => 64
//   "A<B", "A\x01", "A\"B"  => 64 (bytes below 32, the double quote, + , : ; < = > [ ] |)
//   "1:X", "AB:X"           => 64 (a colon anywhere but after a leading drive letter)
//   "MSG?????.001", "*.*"   => 64 unless wildcards is true; then "?" and "*" may stand in the
//                              last component only ("D*\X" stays 64)
int parse_dos_name(std::string_view name, bool wildcards, DosName& out);

// The 8.3 form of one component, upper-cased (a to z only). Returns 0 or condition 64:
//   "newsfiles"        => "NEWSFILE.S" (a ninth character without a dot begins the extension)
//   "ABCDEFGHIJKLMN"   => "ABCDEFGH.IJK"
//   "MSG123456.001"    => "MSG12345.001" (a long name part before a dot is cut to eight)
//   "main.nwsx"        => "MAIN.NWS" (extension characters beyond the third are dropped)
//   "FOO."             => "FOO" (a trailing dot is dropped)
//   ".NWS"             => ".NWS" (an empty name part with an extension)
//   "A.B.C", "FOO.."   => 64 (a second dot)
//   "MY FILE"          => 64 when file is true, "MY FILE" for a directory
// "." and ".." are not components here; the caller resolves them.
int short_form(std::string_view component, bool file, std::string& out);

// The one predicate for a valid 8.3 name, for the checks and the directory search alike: one to
// eight name characters, optionally a dot and one to three extension characters, none of them a
// blank, a control byte, a wildcard, a dot or one of " + , / : ; < = > [ \ ] |. Case does not
// matter; bytes 128 to 255 are ordinary characters.
//   "MSG00001.001", "msg1.001", "MATCH.$$$", "README"  => true
//   "NEWSFILES", "A.B.C", "FOO.", ".NWS", "MY FILE", "MAIN.NWSX", ""  => false
bool is_valid_short_name(std::string_view name);

// The DOS fixed-field match. Name and extension are blank-filled fields of 8 and 3 characters;
// "?" matches any character, the blank fill included; "*" matches the rest of its field. The
// pattern is an 8.3 form, the name a valid 8.3 name (either case):
//   MSG?????.001 => MSG.001, MSG1.001, MSG12345.001 yes; MSG00001.01 no
//   M?G.001      => MG.001 no
//   *.*          => every name;  *  => names without an extension only
bool wildcard_match(std::string_view pattern, std::string_view name);

// A pattern taken apart once, for matching every name of a directory against it.
class ShortPattern {
 public:
  explicit ShortPattern(std::string_view pattern);
  bool matches(std::string_view name) const;  // as wildcard_match(pattern, name)

 private:
  char want_[11];
};

// The user.DOSATTRIB value marks a hidden (0x02) or system (0x04) file. The value is the
// hexadecimal text "0x.." that Samba and the DOS emulators share (Samba's binary form begins with
// the same text, ended by a NUL):
//   "0x22", "0x4", "0X26"                     => true
//   "0x20", "0x20\0\0\4...", "0x1", "", "22", "0x" => false
bool dos_hidden_or_system(std::string_view attribute);

// a to z compared without regard to case; every other byte exactly.
inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper_byte(a[i]) != upper_byte(b[i])) return false;
  }
  return true;
}

// The case rule among entries that differ only in case: the one spelled exactly as asked wins,
// else the byte-wise smallest spelling. True when candidate beats the current choice.
//   asked "MAIN.NWS": "MAIN.NWS" beats "main.nws"; asked "Main.Nws": "MAIN.NWS" beats "main.nws"
bool better_twin(std::string_view candidate, std::string_view current, std::string_view asked);

}  // namespace bultex
