// Text operations: byte strings of at most 32,767 bytes, no character-set conversion.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace bultex {

using Text = std::string;

constexpr std::size_t kMaxText = 32767;

// Blanks (byte 32) only; tabs, NULs, CR, LF and every other byte stay.
Text trim_right(std::string_view t);  // "ab  " => "ab"
Text trim_left(std::string_view t);   // "\tab" => "\tab"
Text trim(std::string_view t);        // both ends: "  a b  " => "a b"
// a-z to A-Z; every other byte unchanged.
Text upper(std::string_view t);
// Negative n (or p below 1) is condition 5.
Text left(std::string_view t, long n);
Text right(std::string_view t, long n);
Text mid(std::string_view t, long p, long n);  // p counts from 1
// Position from 1 of the leftmost occurrence, 0 when none; empty pattern in non-empty text is 1.
long find(std::string_view t, std::string_view pattern);
Text repeat(long n, char byte);
Text blanks(long n);

// Joins pieces; a total over 32,767 bytes is condition 5.
Text join(std::initializer_list<std::string_view> pieces);
// As join, into out, whose storage is reused; out is left as it was when the total is too long.
// No piece may view out itself.
void join_into(Text& out, std::initializer_list<std::string_view> pieces);

}  // namespace bultex
