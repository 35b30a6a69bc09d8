// Number conventions: the leading-number rule, rounding to an integer, and the number form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bultex {

// Reads the number a text begins with (at most 255 bytes examined):
//   "1 2" => 12, "7AB" => 7, "00012" => 12, "ABCDE" => 0, "&HFFFF" => -1, "&H10000" => 65536,
//   "&O17" => 15, "&17" => 15, " - 5" => -5, "1E 2" => 100, "1D2" => 100.
// A magnitude beyond the double range is condition 6.
double leading_number(std::string_view t);

// Nearest integer, ties to even (1.5 => 2, 2.5 => 2, -2.5 => -2); outside -32,768..32,767 is
// condition 6.
int16_t round_to_int(double x);

// The number form: a sign position (blank or "-"), then the digits.
//   0 => " 0", -1 => "-1", 0.5 => " .5", 12.5 => " 12.5", 1e16 => " 1D+16", -1e-20 => "-1D-20".
std::string number_text(double x);
std::string number_text(int16_t n);

// Adds 1 to an integer counter; past 32,767 is condition 6.
void increment(int16_t& counter);

}  // namespace bultex
