// The number conventions over arbitrary bytes: the leading-number rule, rounding to an integer
// and the number form, with their round trips.
//
// Input: the whole input is a text for leading_number; its first eight bytes are also taken as
// the bits of a double, and its first two as a 16-bit integer, for the number form.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "run/number.h"
#include "run/text.h"

using namespace bultex;
using bultex::fuzz::shown;

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The shape of the number form: a sign position, then plain digits with at most one point and
// no zero before it, or one digit, optional point and digits, "D", a sign and two or more digits;
// at most 15 significant digits, no trailing zero after a point.
bool well_formed(const std::string& t) {
  if (t.size() < 2 || (t[0] != ' ' && t[0] != '-')) return false;
  const std::string body = t.substr(1);
  const std::size_t d = body.find('D');
  const std::string mantissa = body.substr(0, d);
  int digits = 0;
  int points = 0;
  for (char c : mantissa) {
    if (c == '.') {
      ++points;
    } else if (is_digit(c)) {
      ++digits;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  if (points == 1 && (mantissa.back() == '0' || mantissa.back() == '.')) return false;
  if (d == std::string::npos) {
    if (mantissa.size() > 1 && mantissa[0] == '0') return false;  // ".5", not "0.5"
    // Significant digits: leading zeros after the point do not count.
    std::size_t first = mantissa.find_first_not_of("0.");
    int significant = 0;
    int trailing_zeros = 0;
    for (std::size_t i = first == std::string::npos ? mantissa.size() : first; i < mantissa.size();
         ++i) {
      if (mantissa[i] == '.') continue;
      ++significant;
      trailing_zeros = mantissa[i] == '0' ? trailing_zeros + 1 : 0;
    }
    if (points == 0) significant -= trailing_zeros;  // zeros of a whole number's magnitude
    return significant <= 15;
  }
  if (!is_digit(mantissa[0]) || mantissa[0] == '0') return false;
  if (points == 1 && mantissa[1] != '.') return false;
  if (digits > 15) return false;
  const std::string exponent = body.substr(d + 1);
  if (exponent.size() < 3 || (exponent[0] != '+' && exponent[0] != '-')) return false;
  for (std::size_t i = 1; i < exponent.size(); ++i) {
    if (!is_digit(exponent[i])) return false;
  }
  return true;
}

void check_rounding(double x) {
  int16_t r = 0;
  try {
    r = round_to_int(x);
  } catch (const Condition& c) {
    FUZZ_CHECK(c.number == kOverflow, "rounding failed with another condition than 6");
    FUZZ_CHECK(!(x >= -32768.5 && x < 32767.5), "rounding refused a value in range");
    return;
  }
  FUZZ_CHECK(std::isfinite(x));
  const double diff = std::fabs(static_cast<double>(r) - x);
  FUZZ_CHECK(diff <= 0.5, "rounding moved the value by more than a half");
  if (diff == 0.5) FUZZ_CHECK(r % 2 == 0, "a tie did not go to the even neighbour");
}

// The number form of a double, and the leading-number rule reading it back.
void check_form(double x) {
  std::string t;
  try {
    t = number_text(x);
  } catch (const Condition& c) {
    FUZZ_CHECK(c.number == kOverflow && !std::isfinite(x),
               "the number form refused a finite value");
    return;
  }
  FUZZ_CHECK(std::isfinite(x), "the number form wrote a value that is not finite");
  FUZZ_CHECK(well_formed(t), "the number form is malformed", shown(t));
  FUZZ_CHECK((t[0] == '-') == (x < 0), "the sign position is wrong", shown(t));
  FUZZ_CHECK(trim_left(trim_right(t)) == (t[0] == ' ' ? t.substr(1) : t));

  double back = 0;
  try {
    back = leading_number(t);
  } catch (const Condition& c) {
    // Fifteen digits of a value within a hair of the largest double read beyond it.
    FUZZ_CHECK(c.number == kOverflow && std::fabs(x) > 1.797693134862315e308,
               "the number form did not read back", shown(t));
    return;
  }
  const double tolerance = 1e-14 * std::fabs(x) + 5e-324;
  FUZZ_CHECK(std::fabs(back - x) <= tolerance, "the number form read back another value", shown(t));
  if (std::fabs(x) >= DBL_MIN) {
    FUZZ_CHECK(number_text(back) == t, "the number form of its own reading differs", shown(t));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);

  double value = 0;
  bool read = false;
  try {
    value = leading_number(input);
    read = true;
  } catch (const Condition& c) {
    FUZZ_CHECK(c.number == kOverflow, "leading_number failed with another condition than 6",
               shown(input));
  }
  if (read) {
    FUZZ_CHECK(std::isfinite(value), "leading_number gave a value that is not finite");
    // Only the first 255 bytes count.
    if (input.size() > 255) FUZZ_CHECK(leading_number(input.substr(0, 255)) == value);
    // A plain run of up to 15 digits is that whole number.
    if (!input.empty() && input.size() <= 15 &&
        input.find_first_not_of("0123456789") == std::string_view::npos) {
      FUZZ_CHECK(value == std::stod(std::string(input)), "a plain number read wrong", shown(input));
    }
    check_rounding(value);
    check_form(value);
  }

  if (size >= sizeof(double)) {
    double raw = 0;
    std::memcpy(&raw, bytes, sizeof raw);
    check_rounding(raw);
    check_form(raw);
    if (std::isfinite(raw)) check_form(raw - 1);  // as the trailer's remaining count does
  }
  if (size >= 2) {
    int16_t n = 0;
    std::memcpy(&n, bytes, sizeof n);
    const std::string t = number_text(n);
    FUZZ_CHECK(t == number_text(static_cast<double>(n)), "integer and double forms differ");
    FUZZ_CHECK(leading_number(t) == n, "the integer form did not read back", shown(t));
    FUZZ_CHECK(round_to_int(leading_number(t)) == n);
  }
  return 0;
}
