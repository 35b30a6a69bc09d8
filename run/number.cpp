// Placeholder until the number conventions land.
#include "run/number.h"

#include "run/failure.h"

namespace bultex {
double leading_number(std::string_view) { return 0; }
int16_t round_to_int(double x) { return static_cast<int16_t>(x); }
std::string number_text(double x) { return " " + std::to_string(x); }
std::string number_text(int16_t n) { return n < 0 ? std::to_string(n) : " " + std::to_string(n); }
void increment(int16_t& counter) {
  if (counter == 32767) fail(kOverflow);
  ++counter;
}
}  // namespace bultex
