#include "run/number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run/failure.h"

namespace bultex {

namespace {

constexpr std::size_t kExamined = 255;
constexpr int kSignificant = 15;

bool is_gap(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "&H..." hexadecimal, "&O..." and "&..." octal; `t` starts just after the "&".
// Digits follow the prefix directly: the first byte that is no digit of the base ends the number.
double prefixed_number(std::string_view t) {
  std::size_t at = 0;
  int bits_per_digit = 3;
  if (!t.empty() && (t[0] == 'H' || t[0] == 'h')) {
    bits_per_digit = 4;
    at = 1;
  } else if (!t.empty() && (t[0] == 'O' || t[0] == 'o')) {
    at = 1;
  }
  const int base = 1 << bits_per_digit;

  // The value as binary digits, most significant first, so that a value of any length is read
  // exactly (and rounded once) by the hexadecimal form of strtod.
  std::string bits;
  for (; at < t.size(); ++at) {
    const int digit = hex_value(t[at]);
    if (digit < 0 || digit >= base) break;
    for (int b = bits_per_digit - 1; b >= 0; --b) {
      const char bit = ((digit >> b) & 1) != 0 ? '1' : '0';
      if (bit == '1' || !bits.empty()) bits += bit;
    }
  }
  if (bits.empty()) return 0;
  if (bits.size() <= 16) {
    const long value = std::strtol(bits.c_str(), nullptr, 2);
    // A value that fits in 16 bits is a signed 16-bit integer.
    return static_cast<double>(value > 0x7FFF ? value - 0x10000 : value);
  }
  std::string hex = "0x";
  const std::size_t lead = bits.size() % 4;
  std::size_t pos = 0;
  auto nibble = [&](std::size_t count) {
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) v = v * 2 + (bits[pos++] - '0');
    hex += "0123456789ABCDEF"[v];
  };
  if (lead != 0) nibble(lead);
  while (pos < bits.size()) nibble(4);
  return std::strtod(hex.c_str(), nullptr);
}

// The first 16 digits of the exact decimal expansion of a positive double, cut and not rounded,
// and the power of ten of the first one.
void first_digits(double magnitude, std::string& digits, int& exponent) {
  // 25 correctly rounded digits begin with the exact 16 unless rounding the 25th carried into
  // them; then only zeros stand behind the 16th, and the exact expansion is written instead
  // (a double has at most 767 significant digits).
  char text[800];
  std::snprintf(text, sizeof text, "%.*e", 24, magnitude);
  if (std::string_view(text + 17, 9) == "000000000")
    std::snprintf(text, sizeof text, "%.*e", 770, magnitude);
  digits.assign(1, text[0]);
  digits.append(text + 2, 15);  // past the decimal point
  exponent = std::atoi(std::strchr(text, 'e') + 1);
}

}  // namespace

double leading_number(std::string_view t) {
  t = t.substr(0, kExamined);
  std::size_t at = 0;
  auto skip_gaps = [&] {
    while (at < t.size() && is_gap(t[at])) ++at;
  };

  skip_gaps();
  if (at < t.size() && t[at] == '&') return prefixed_number(t.substr(at + 1));

  // A cleaned-up copy: sign, digits, point, exponent, without the gaps.
  std::string clean;
  if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    clean += t[at++];
    skip_gaps();
  }
  bool any_digit = false;
  bool point = false;
  for (; at < t.size(); ++at) {
    const char c = t[at];
    if (is_gap(c)) continue;
    if (is_digit(c)) {
      any_digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    clean += c;
  }
  if (!any_digit) return 0;

  if (at < t.size() && (t[at] == 'E' || t[at] == 'e' || t[at] == 'D' || t[at] == 'd')) {
    ++at;
    std::string exponent = "e";
    skip_gaps();
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) exponent += t[at++];
    bool any_exponent_digit = false;
    for (; at < t.size(); ++at) {
      const char c = t[at];
      if (is_gap(c)) continue;
      if (!is_digit(c)) break;
      any_exponent_digit = true;
      exponent += c;
    }
    if (any_exponent_digit) clean += exponent;
  }

  // A whole number of at most 15 digits is exact in a double, digit by digit (item numbers).
  const bool signed_number = clean.front() == '+' || clean.front() == '-';
  if (!point && clean.find('e') == std::string::npos && clean.size() - signed_number <= 15) {
    double whole = 0;
    for (std::size_t i = signed_number; i < clean.size(); ++i)
      whole = whole * 10 + (clean[i] - '0');
    if (whole == 0) return 0.0;
    return clean.front() == '-' ? -whole : whole;
  }

  const double value = std::strtod(clean.c_str(), nullptr);
  if (std::isinf(value)) fail(kOverflow);
  // Underflow is no failure: what is left of the value (at most a subnormal) or zero.
  return value == 0 ? 0.0 : value;
}

int16_t round_to_int(double x) {
  if (!std::isfinite(x)) fail(kOverflow);
  // Judged on the exact double: for a magnitude, a - floor(a) is exact.
  const double a = std::fabs(x);
  double whole = std::floor(a);
  const double rest = a - whole;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  const double r = std::signbit(x) ? -whole : whole;
  if (r < -32768.0 || r > 32767.0) fail(kOverflow);
  return static_cast<int16_t>(r);
}

namespace {

// Fifteen significant digits, rounded half up on the sixteenth, trailing zeros dropped; a carry
// out of the first digit moves the exponent.
void round_to_significant(std::string& digits, int& exponent) {
  const bool up = digits[kSignificant] >= '5';
  digits.resize(kSignificant);
  if (up) {
    std::size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i > 0) {
      ++digits[i - 1];
    } else {  // 999...9 became 1000...0
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Plain notation: 12.5, .5, 1200.
void append_plain(const std::string& digits, int exponent, std::string& out) {
  const int count = static_cast<int>(digits.size());
  const int before_point = exponent >= 0 ? exponent + 1 : 0;
  if (exponent < 0) {
    out += '.';
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (count <= before_point) {
    out += digits;
    out.append(static_cast<std::size_t>(before_point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(before_point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(before_point));
  }
}

// The D form: 1D+16, 1.5D-20.
void append_exponent_form(const std::string& digits, int exponent, std::string& out) {
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'D';
  out += exponent < 0 ? '-' : '+';
  const int power = exponent < 0 ? -exponent : exponent;
  if (power < 10) out += '0';
  out += std::to_string(power);
}

}  // namespace

std::string number_text(double x) {
  if (!std::isfinite(x)) fail(kOverflow);
  std::string out(1, std::signbit(x) && x != 0 ? '-' : ' ');
  const double magnitude = std::fabs(x);

  // Whole numbers of up to 15 digits are written as they stand (item numbers, counts).
  if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
    char digits[24];
    const auto done =
        std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(magnitude));
    out.append(digits, done.ptr);
    return out;
  }

  std::string digits;
  int exponent = 0;
  first_digits(magnitude, digits, exponent);
  round_to_significant(digits, exponent);

  const int before_point = exponent >= 0 ? exponent + 1 : 0;
  const int after_point = static_cast<int>(digits.size()) - 1 - exponent;
  if (before_point <= kSignificant && after_point <= kSignificant) {
    append_plain(digits, exponent, out);
  } else {
    append_exponent_form(digits, exponent, out);
  }
  return out;
}

std::string number_text(int16_t n) {
  // A sign place, then the digits: " 5", "-32768".
  char text[8];
  text[0] = n < 0 ? '-' : ' ';
  const int magnitude = n < 0 ? -static_cast<int>(n) : static_cast<int>(n);
  const auto done = std::to_chars(text + 1, text + sizeof text, magnitude);
  return std::string(text, done.ptr);
}

void increment(int16_t& counter) {
  if (counter == 32767) fail(kOverflow);
  ++counter;
}

}  // namespace bultex
