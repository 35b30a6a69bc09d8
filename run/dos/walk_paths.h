// Path pieces of the protected walk, for the POSIX side only: components, the lexical parent,
// and opening at a directory, one component as a path descriptor or a file itself (joining is
// join_host_path).
#pragma once

#include <fcntl.h>
#include <cerrno>
#include <deque>
#include <string>
#include <string_view>

namespace bultex::walk_paths {

// The components of path, without empty ones and ".". names_directory: the path ends in "/",
// "." or "..", so that its last component is the directory itself, not an entry in it.
inline std::deque<std::string> split(std::string_view path, bool& names_directory) {
  std::deque<std::string> parts;
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    last = path.substr(start, end - start);
    if (!last.empty() && last != ".") parts.emplace_back(last);
    start = end + 1;
  }
  names_directory = last.empty() || last == "." || last == "..";
  return parts;
}

inline std::string parent_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// openat(2) at a directory's descriptor, never inherited by a child nor taking a terminal as the
// controlling one; EINTR retried. 0 or the errno.
inline int open_at(int dir, const char* name, int flags, int& fd, mode_t mode = 0) {
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

inline int open_path(int dir, const char* name, int flags, int& fd) {
  return open_at(dir, name, flags | O_PATH, fd);
}

}  // namespace bultex::walk_paths
