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
  if (dir.empty() || dir.back() != '/') dir += '/';
  dir.append(name);
}

}  // namespace bultex
