// Host paths as the file services put them together.
#pragma once

#include <string>
#include <string_view>

namespace bultex {

// dir and name with one "/" between them: ("/bbs", "MAIN.NWS") and ("/bbs/", "MAIN.NWS") =>
// "/bbs/MAIN.NWS"; ("", "a") => "/a".
std::string join_host_path(std::string_view dir, std::string_view name);
// The same, in place: dir becomes the joined path.
void append_host_path(std::string& dir, std::string_view name);

}  // namespace bultex
