/*
 * Turns the command tail into a conference number and its three-character code. The banner is
 * printed first, even for a run that is then refused with the usage line and stop_flag. The code
 * is derived from the number, so that step must come second.
 */
#include "run/command_line.h"

#include "run/number.h"
#include "run/run_state.h"

namespace bultex {

namespace {

constexpr const char* kBoardName = "Lantern Hollow BBS";
constexpr const char* kUsage = "Usage: BULTEX.EXE /C=<conference code>";

void print_banner(Console& console) {
  const Text rule = repeat(72, '-');
  console.print_line();
  console.print_line(rule);
  console.print_line(join({"News Generator from ", kBoardName,
                           ", by the Lantern Hollow sysop crew, v", BULTEX_VERSION}));
  console.print_line("Two nodes around the clock, 300 to 33600 baud, callers welcome");
  console.print_line("Serving message conferences from a 486DX2/66 with twin 540 MB drives");
  console.print_line(rule);
  console.print_line();
}

void refuse(RunState& st, bool with_short_title) {
  if (with_short_title) st.console.print_line(join({"News Generator from ", kBoardName, " ... "}));
  st.console.print_line(kUsage);
  st.stop_flag = true;
}

}  // namespace

void read_command_line(RunState& st) {
  st.at(10000);
  print_banner(st.console);
  st.stop_flag = false;
  st.conference_number = 0;

  // What the system hands over: leading blanks skipped, cut at a NUL, upper-cased.
  std::string_view tail = st.command_tail;
  tail = tail.substr(0, tail.find('\0'));
  const Text option = upper(trim(tail));
  if (option.empty()) return refuse(st, false);

  // find counts from 1 and gives 0 for no match; text before the option, as in "X/C=12", is
  // accepted.
  const long at = find(option, "/C=");
  if (at == 0) return refuse(st, true);

  // At most three characters are read, so "1234" gives 123. A half goes to the even number: 2.5
  // gives 2.
  st.conference_number = round_to_int(leading_number(mid(option, at + 3, 3)));
  if (st.conference_number == 0) return refuse(st, true);
}

void derive_conference_code(RunState& st) {
  // 12 becomes "00012", then "012"; -5 becomes "000-5", then "0-5".
  const Text number = trim(number_text(st.conference_number));
  st.conference_code = right(join({"000", number}), 3);
}

}  // namespace bultex
