// The viewer's command line: bultex-view [OPTION...] [CONFERENCE | PAGE...].
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bultex {

enum class Flavour { plain, g, c, r };
enum class ColourWhen { automatic, always, never };

// A date and a time of day, for DT and TM.
struct Stamp {
  int year = 0;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to the month's last
  int hour = 0;
  int minute = 0;
};

struct ViewOptions {
  Flavour flavour = Flavour::c;
  bool flavour_given = false;
  bool pages = false;                  // --page: the arguments are page files
  std::optional<std::string> lead_in;  // --lead-in: one byte, or empty for none
  std::string caller_first = "Robin";  // --caller "FIRST LAST"
  std::string caller_last = "Mayfield";
  std::optional<Stamp> date;  // --date; otherwise now
  bool pause = false;         // --pause
  bool html = false;          // --html
  ColourWhen colour = ColourWhen::automatic;
  std::vector<std::string> arguments;
  bool help = false;
  bool version = false;
};

// The options, or the reason they are refused (a usage error).
struct ReadOptions {
  ViewOptions options;
  std::string error;  // empty when the command line is good
};
ReadOptions read_view_options(const std::vector<std::string_view>& args);

// "2026-12-24", "2026-12-24 21:30", "2026-12-24T21:30" => the stamp; nothing for anything else
// (a month or day out of range, a time past 23:59).
std::optional<Stamp> parse_stamp(std::string_view text);

// The three-digit code of a lone conference argument: one to three digits, and not --page.
std::optional<std::string> conference_code(const ViewOptions& options);

}  // namespace bultex
