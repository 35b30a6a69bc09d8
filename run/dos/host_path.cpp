/*
 * Treats paths purely as text: nothing here asks the disk whether a path exists or is a link.
 * lexical_host_path builds on the other helpers, splitting its second path and applying each
 * component to the first.
 */
#include "run/dos/host_path.h"

namespace bultex {

std::string join_host_path(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  append_host_path(path, name);
  return path;
}

void append_host_path(std::string& dir, std::string_view name) {
  // back() needs a non-empty string, so the empty case is tested first.
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir.append(name);
}

std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    // For "a/" start becomes 2, the size: one empty part is taken and dropped, then start is 3 and
    // the loop ends.
    start = end + 1;
  }
  return parts;
}

bool ends_in_directory(std::string_view path) {
  const std::string_view last = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  return last.empty() || last == "." || last == "..";
}

std::string parent_host_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Only the last slash and what follows it go: "/a/b/" gives "/a/b".
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string lexical_host_path(std::string_view base, std::string_view rest) {
  std::string path(!rest.empty() && rest[0] == '/' ? std::string_view("/") : base);
  for (const std::string& part : split_host_path(rest)) {
    if (part == "..") {
      // The parent of "/" is "/", so surplus ".." components stay at the root.
      path = parent_host_path(path);
    } else {
      append_host_path(path, part);
    }
  }
  return path;
}

}  // namespace bultex
