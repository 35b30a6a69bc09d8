// Host paths as the file services and the seams put them together and take them apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bultex {

// dir and name with one "/" between them: ("/bbs", "MAIN.NWS") and ("/bbs/", "MAIN.NWS") =>
// "/bbs/MAIN.NWS"; ("", "a") => "/a".
std::string join_host_path(std::string_view dir, std::string_view name);
// The same, in place: dir becomes the joined path.
void append_host_path(std::string& dir, std::string_view name);

// The components of path, without empty ones and ".": "/a//./b/" and "a/b" => a, b; ".." stays.
std::vector<std::string> split_host_path(std::string_view path);
// Whether path's last component is the directory itself rather than an entry in it: it is
// empty or ends in "/", "." or "..".
bool ends_in_directory(std::string_view path);
// The lexical parent: "/a/b" => "/a", "/a" => "/", "/" => "/", "a" => ".".
std::string parent_host_path(std::string_view path);
// Where rest leads from base when no component of it is a link: its components taken in turn,
// ".." as the lexical parent; an absolute rest from "/".
std::string lexical_host_path(std::string_view base, std::string_view rest);

}  // namespace bultex
