/*
 * Checks the command line reader and the stamp parser with tables of cases. A command line's
 * result is put into words and compared as one string, so a case also pins the defaults it leaves
 * alone; a refused line is compared by its error text instead. A new option shows in the first
 * table once words prints it.
 */
#include "view/view_options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace bultex {
namespace {

ReadOptions read(std::initializer_list<std::string_view> args) {
  // The vector lasts just for this call, which is enough: the result holds strings of its own.
  return read_view_options(std::vector<std::string_view>(args));
}

// The options in words, for the table.
std::string words(const ViewOptions& o) {
  std::ostringstream s;
  // Both tables are indexed by the enum's value, so their order must follow the declarations of
  // Flavour and ColourWhen.
  const char* const flavours[] = {"plain", "G", "C", "R"};
  const char* const colours[] = {"auto", "always", "never"};
  s << flavours[static_cast<int>(o.flavour)] << " " << colours[static_cast<int>(o.colour)];
  if (o.pages) s << " pages";
  // The brackets tell an empty lead-in, "lead-in[]", from one that was not given, which prints
  // nothing.
  if (o.lead_in) s << " lead-in[" << *o.lead_in << "]";
  s << " caller[" << o.caller_first << "|" << o.caller_last << "]";
  if (o.date) {
    // Numbers are printed without leading zeros: a date without a time ends in "0:0", and February
    // is 2.
    s << " date[" << o.date->year << "-" << o.date->month << "-" << o.date->day << " "
      << o.date->hour << ":" << o.date->minute << "]";
  }
  if (o.pause) s << " pause";
  if (o.html) s << " html";
  for (const std::string& a : o.arguments) s << " <" << a << ">";
  // Worked out from the finished options, so the same table covers conference_code: "1" prints
  // 001, while "1234" prints no conference.
  if (const std::optional<std::string> code = conference_code(o)) s << " conference " << *code;
  return s.str();
}

TEST(ViewOptions, CommandLines) {
  struct Case {
    // The list does not own its elements; they live as long as cases because the braces below
    // initialise it in place.
    std::initializer_list<std::string_view> args;
    const char* read;  // the options in words, or the usage error
  };
  // The two lines with --plain and an "always" colour differ in their order, and the later option
  // wins in both. "--flavour C X.NWS" is refused although C is the default, since giving the
  // option is what counts.
  const Case cases[] = {
      {{"1"}, "C auto caller[Robin|Mayfield] <1> conference 001"},
      {{"012"}, "C auto caller[Robin|Mayfield] <012> conference 012"},
      {{"--page", "1"}, "C auto pages caller[Robin|Mayfield] <1>"},
      {{"1234"}, "C auto caller[Robin|Mayfield] <1234>"},  // four digits: a page file
      {{"NEWS/MAINC.NWS"}, "C auto caller[Robin|Mayfield] <NEWS/MAINC.NWS>"},
      {{"1.NWS"}, "C auto caller[Robin|Mayfield] <1.NWS>"},
      {{"1", "2"}, "C auto caller[Robin|Mayfield] <1> <2>"},  // two: page files
      {{"--flavour", "R", "1"}, "R auto caller[Robin|Mayfield] <1> conference 001"},
      {{"--flavour=plain", "1"}, "plain auto caller[Robin|Mayfield] <1> conference 001"},
      {{"--flavour=g", "1"}, "G auto caller[Robin|Mayfield] <1> conference 001"},
      {{"--lead-in", "@", "X.NWS"}, "C auto lead-in[@] caller[Robin|Mayfield] <X.NWS>"},
      {{"--lead-in=", "X.NWS"}, "C auto lead-in[] caller[Robin|Mayfield] <X.NWS>"},
      {{"--caller", "Ada Lovelace-King Jr", "1"},
       "C auto caller[Ada|Lovelace-King Jr] <1> conference 001"},
      {{"--caller=Solo", "1"}, "C auto caller[Solo|] <1> conference 001"},
      {{"--date", "2026-12-24", "1"},
       "C auto caller[Robin|Mayfield] date[2026-12-24 0:0] <1> conference 001"},
      {{"--date=2028-02-29 23:59", "1"},
       "C auto caller[Robin|Mayfield] date[2028-2-29 23:59] <1> conference 001"},
      {{"--colour=always", "--plain", "1"}, "C never caller[Robin|Mayfield] <1> conference 001"},
      {{"--plain", "--color=always", "1"}, "C always caller[Robin|Mayfield] <1> conference 001"},
      {{"--colour", "1"}, "C always caller[Robin|Mayfield] <1> conference 001"},
      {{"--colour=auto", "1"}, "C auto caller[Robin|Mayfield] <1> conference 001"},
      {{"--html", "--pause", "1"}, "C auto caller[Robin|Mayfield] pause html <1> conference 001"},
      {{"--", "--html"}, "C auto caller[Robin|Mayfield] <--html>"},
      {{"-"}, "C auto caller[Robin|Mayfield] <->"},
      // usage errors
      {{}, "no conference and no page named"},
      {{"--html"}, "no conference and no page named"},
      {{"-x", "1"}, "unknown option -x"},
      {{"--colours", "1"}, "unknown option --colours"},
      {{"--lead-in", "^^", "X"}, "--lead-in is one byte, or empty for none, not \"^^\""},
      {{"--lead-in"}, "--lead-in needs a value"},
      {{"--flavour", "Q", "1"}, "--flavour is plain, G, C or R, not \"Q\""},
      {{"--flavour", "C", "X.NWS"},
       "--flavour picks a conference's page; page files are shown as they are"},
      {{"--colour=sometimes", "1"}, "--colour is always, never or auto, not \"sometimes\""},
      {{"--html=yes", "1"}, "--html takes no value"},
      {{"--date", "2026-02-29", "1"},
       "--date is YYYY-MM-DD or \"YYYY-MM-DD HH:MM\", not \"2026-02-29\""},
      {{"--date", "24.12.2026", "1"},
       "--date is YYYY-MM-DD or \"YYYY-MM-DD HH:MM\", not \"24.12.2026\""},
      {{"--date", "2026-12-24 24:00", "1"},
       "--date is YYYY-MM-DD or \"YYYY-MM-DD HH:MM\", not \"2026-12-24 24:00\""},
  };
  for (const Case& c : cases) {
    const ReadOptions r = read(c.args);
    std::string args;
    for (std::string_view a : c.args) args += " " + std::string(a);
    // An error takes the place of the words, so the options read before a refusal are not
    // compared.
    EXPECT_EQ(r.error.empty() ? words(r.options) : r.error, c.read) << args;
  }
}

TEST(ViewOptions, Stamps) {
  // "9:05" makes the text 15 characters long and two blanks make it 17, so both fail by length;
  // "2026-12-2x" has a good length and fails at its day.
  const std::pair<const char*, bool> cases[] = {
      {"2026-12-24", true},         {"2026-12-24 09:05", true}, {"2026-12-24T09:05", true},
      {"2000-02-29", true},         {"1900-02-29", false},      {"2026-13-01", false},
      {"2026-00-10", false},        {"2026-04-31", false},      {"2026-12-24 9:05", false},
      {"2026-12-24  09:05", false}, {"2026-12-2x", false},      {"", false},
  };
  // Just good or bad is compared here; the numbers of a good stamp are checked by the --date lines
  // of the table above.
  for (const auto& [text, good] : cases) EXPECT_EQ(parse_stamp(text).has_value(), good) << text;
}

}  // namespace
}  // namespace bultex
