/*
 * Cuts, searches and builds the program's byte strings. The cutting functions take a view and
 * return a fresh Text, so a result does not depend on the argument's storage. A negative count
 * goes to fail before it is cast to an unsigned size, where it would become a huge one. Only
 * repeat and join_into can make text longer than their input, so those two check kMaxText.
 */
#include "run/text.h"

#include "run/dos/dos_name.h"
#include "run/failure.h"

namespace bultex {

Text trim_right(std::string_view t) {
  std::size_t end = t.size();
  while (end > 0 && t[end - 1] == ' ') --end;
  return Text(t.substr(0, end));
}

Text trim_left(std::string_view t) {
  std::size_t begin = 0;
  while (begin < t.size() && t[begin] == ' ') ++begin;
  return Text(t.substr(begin));
}

Text upper(std::string_view t) {
  return upper_name(t);
}

Text trim(std::string_view t) {
  return trim_left(trim_right(t));
}

Text left(std::string_view t, long n) {
  if (n < 0) fail(kIllegalFunctionCall);
  return Text(t.substr(0, static_cast<std::size_t>(n)));
}

Text right(std::string_view t, long n) {
  if (n < 0) fail(kIllegalFunctionCall);
  const std::size_t count = static_cast<std::size_t>(n);
  // The size test keeps the subtraction from wrapping below zero. For "abcdef" and 2 the cut
  // starts at 4 and gives "ef".
  return count >= t.size() ? Text(t) : Text(t.substr(t.size() - count));
}

Text mid(std::string_view t, long p, long n) {
  if (p < 1 || n < 0) fail(kIllegalFunctionCall);
  const std::size_t start = static_cast<std::size_t>(p - 1);
  // substr throws for a start past the end, so a far position must return here.
  if (start >= t.size()) return Text();
  return Text(t.substr(start, static_cast<std::size_t>(n)));
}

long find(std::string_view t, std::string_view pattern) {
  // Without this an empty pattern in an empty text would be found at offset 0 and reported as 1.
  if (t.empty()) return 0;
  const std::size_t at = t.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

Text repeat(long n, char byte) {
  if (n < 0) fail(kIllegalFunctionCall);
  if (static_cast<unsigned long>(n) > kMaxText) fail(kIllegalFunctionCall);
  return Text(static_cast<std::size_t>(n), byte);
}

Text blanks(long n) {
  return repeat(n, ' ');
}

Text join(std::initializer_list<std::string_view> pieces) {
  Text out;
  join_into(out, pieces);
  return out;
}

void join_into(Text& out, std::initializer_list<std::string_view> pieces) {
  std::size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total > kMaxText) fail(kIllegalFunctionCall);
  out.clear();
  out.reserve(total);
  for (std::string_view piece : pieces) out.append(piece);
}

}  // namespace bultex
