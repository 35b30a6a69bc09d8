/*
 * Turns the command line into ViewOptions in one pass from left to right: of two options that set
 * the same field the later wins, and the first bad one ends the pass with its reason in error.
 * Rules that need the whole line, such as a flavour without a conference, are checked after the
 * pass. A date goes through parse_stamp, which reads digits at fixed places and checks them
 * against the calendar.
 */
#include "view/view_options.h"

#include <algorithm>

namespace bultex {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of a fixed-width field of digits, or -1.
int field(std::string_view text, std::size_t at, std::size_t width) {
  // The length is tested before the digits are cut out. As signs are refused, -1 cannot be
  // mistaken for a number that was read.
  if (at + width > text.size() || !all_digits(text.substr(at, width))) return -1;
  int n = 0;
  for (std::size_t i = at; i < at + width; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

int days_in(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year by the 400 rule, 1900 is not by the 100 rule. The month must be 1 to 12,
  // as it indexes kDays.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<Flavour> flavour_of(std::string_view text) {
  if (text == "plain") return Flavour::plain;
  if (text == "G" || text == "g") return Flavour::g;
  if (text == "C" || text == "c") return Flavour::c;
  if (text == "R" || text == "r") return Flavour::r;
  return std::nullopt;
}

}  // namespace

std::optional<Stamp> parse_stamp(std::string_view text) {
  // The two lengths let in here keep the fixed indexes below in range: up to 9 for a date, up to
  // 15 with a time.
  if (text.size() != 10 && text.size() != 16) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  Stamp s;
  s.year = field(text, 0, 4);
  s.month = field(text, 5, 2);
  s.day = field(text, 8, 2);
  // The month is tested before days_in uses it as an index; a field that failed is -1 and is
  // refused here too.
  if (s.year < 0 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > days_in(s.year, s.month)) {
    return std::nullopt;
  }
  if (text.size() == 16) {
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':') return std::nullopt;
    s.hour = field(text, 11, 2);
    s.minute = field(text, 14, 2);
    if (s.hour < 0 || s.hour > 23 || s.minute < 0 || s.minute > 59) return std::nullopt;
  }
  return s;
}

ReadOptions read_view_options(const std::vector<std::string_view>& args) {
  ReadOptions r;
  ViewOptions& o = r.options;
  const auto refuse = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is an argument, not an option.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      o.arguments.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // "--name=value" or "--name value" for the options that take a value.
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const std::size_t eq = arg.find('=');
        arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const auto take_value = [&]() -> std::optional<std::string_view> {
      // A value after "=" comes first, even an empty one ("--lead-in="). Otherwise the next
      // argument is taken, even if it begins with "-", and ++i keeps the loop from reading it
      // twice.
      if (value) return value;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    const bool takes_value = name == "--flavour" || name == "--flavor" || name == "--lead-in" ||
                             name == "--caller" || name == "--date";
    if (!takes_value && value && name != "--colour" && name != "--color") {
      return refuse(std::string(name) + " takes no value");
    }
    if (takes_value) {
      const std::optional<std::string_view> v = take_value();
      if (!v) return refuse(std::string(name) + " needs a value");
      if (name == "--flavour" || name == "--flavor") {
        const std::optional<Flavour> f = flavour_of(*v);
        if (!f) return refuse("--flavour is plain, G, C or R, not \"" + std::string(*v) + "\"");
        o.flavour = *f;
        o.flavour_given = true;
      } else if (name == "--lead-in") {
        if (v->size() > 1) {
          return refuse("--lead-in is one byte, or empty for none, not \"" + std::string(*v) +
                        "\"");
        }
        o.lead_in = std::string(*v);
      } else if (name == "--caller") {
        const std::size_t blank = v->find(' ');
        // With no blank, npos as the length takes the whole: "Solo" gives the first name Solo and
        // an empty last name.
        o.caller_first = std::string(v->substr(0, blank));
        o.caller_last = blank == std::string_view::npos ? "" : std::string(v->substr(blank + 1));
      } else {
        o.date = parse_stamp(*v);
        if (!o.date) {
          return refuse("--date is YYYY-MM-DD or \"YYYY-MM-DD HH:MM\", not \"" + std::string(*v) +
                        "\"");
        }
      }
    } else if (name == "--colour" || name == "--color") {
      // The value of --colour comes after "=" or not at all: in "--colour 1" the 1 stays an
      // argument and the colour is always.
      if (!value || *value == "auto") {
        o.colour = ColourWhen::automatic;
        if (!value) o.colour = ColourWhen::always;
      } else if (*value == "always") {
        o.colour = ColourWhen::always;
      } else if (*value == "never") {
        o.colour = ColourWhen::never;
      } else {
        return refuse("--colour is always, never or auto, not \"" + std::string(*value) + "\"");
      }
    } else if (name == "--plain") {
      o.colour = ColourWhen::never;
    } else if (name == "--page") {
      o.pages = true;
    } else if (name == "--pause") {
      o.pause = true;
    } else if (name == "--html") {
      o.html = true;
    } else if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version") {
      o.version = true;
    } else {
      return refuse("unknown option " + std::string(name));
    }
  }
  if (o.help || o.version) return r;
  if (o.arguments.empty()) return refuse("no conference and no page named");
  // Checked after the pass because a --page or a second argument may follow --flavour and change
  // what conference_code says.
  if (o.flavour_given && !conference_code(o)) {
    return refuse("--flavour picks a conference's page; page files are shown as they are");
  }
  return r;
}

std::optional<std::string> conference_code(const ViewOptions& o) {
  if (o.pages || o.arguments.size() != 1) return std::nullopt;
  const std::string& arg = o.arguments[0];
  // With at most three digits the subtraction below cannot wrap: "1" gets two zeros and becomes
  // "001".
  if (arg.size() > 3 || !all_digits(arg)) return std::nullopt;
  return std::string(3 - arg.size(), '0') + arg;
}

}  // namespace bultex
