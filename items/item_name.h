// The item file's name: "MSG", the item number in five characters, "." and the conference code,
// twelve characters in all (MSG00012.001 is item 12 of conference 1). The search finds them, the
// ordering sorts them by the number, and the rendering (news/) shows the number.
#pragma once

#include <cstddef>
#include <string_view>

namespace bultex::item_name {

// Followed by the conference code: the search pattern of the conference's item files. Its
// wildcards also match shorter names (MSG12.001), which are not item files.
constexpr std::string_view kPattern = "MSG?????.";
constexpr std::size_t kLength = 12;
// The item number: columns 4 to 8 (counted from 1).
constexpr std::size_t kNumberColumn = 4;
constexpr std::size_t kNumberWidth = 5;

}  // namespace bultex::item_name
