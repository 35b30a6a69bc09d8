// The protected walk's kept directories and its scarce mode (a walk that holds no descriptor of
// its own where descriptors run out).
#include "run/dos/protected_walk.h"

#include "run/dos/host_path.h"
#include "run/dos/walk_paths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

namespace bultex {

using walk_paths::open_path;
using walk_paths::parent_path;

void ProtectedWalk::forget() {
  kept_.clear();
  order_.clear();
  last_path_.clear();
  last_dir_.reset();
  last_scarce_.reset();
  last_scarce_key_.clear();
}

void ProtectedWalk::set_scarce(bool scarce) {
  scarce_ = scarce;
  last_scarce_.reset();
  last_scarce_key_.clear();
}

int ProtectedWalk::open_without_links(const std::string& path, int flags, mode_t mode, int& fd) {
  open_how how{};
  // O_PATH takes no flags but these three; openat2 refuses any other with EINVAL.
  const int extra =
      (flags & O_PATH) != 0 ? O_NOFOLLOW | O_CLOEXEC : O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  how.flags = static_cast<uint64_t>(flags | extra);
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) how.mode = mode;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long n;
  do {
    n = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  fd = static_cast<int>(n);
  return 0;
}

// The directory dirs names, in one step without links; a link on the way (or no openat2 in this
// kernel) is EMFILE: judging it would need the descriptors there are none of.
int ProtectedWalk::reach_scarce(const std::deque<std::string>& dirs, SharedDirectory& cur) {
  std::string key;
  for (const std::string& d : dirs) key += "/" + d;
  if (key.empty()) key.push_back('/');  // not = "/": the same false -Wrestrict
  if (last_scarce_ && key == last_scarce_key_) {
    cur = last_scarce_;
    return 0;
  }
  last_scarce_.reset();
  int fd = -1;
  const int err = open_without_links(key, O_PATH | O_DIRECTORY, 0, fd);
  if (err == ELOOP || err == ENOSYS || err == EXDEV || err == EAGAIN) return EMFILE;
  if (err) return err;
  // Without links, ".." takes the lexical parent.
  std::string path = "/";
  for (const std::string& d : dirs) {
    if (d == "..") {
      path = parent_path(path);
    } else {
      path = join_host_path(path, d);
    }
  }
  cur = std::make_shared<const Directory>(fd, std::move(path));
  last_scarce_ = cur;
  last_scarce_key_ = std::move(key);
  return 0;
}

std::size_t ProtectedWalk::kept_for(std::size_t descriptor_limit) {
  if (descriptor_limit < 64) return 0;
  return std::min(kMostKept, descriptor_limit / 4);
}

void ProtectedWalk::keep(const std::string& key, const SharedDirectory& dir) {
  if (kept_.count(key) != 0) return;
  rlimit limit{};
  const std::size_t most = ::getrlimit(RLIMIT_NOFILE, &limit) != 0 ? kMostKept
                           : limit.rlim_cur == RLIM_INFINITY
                               ? kMostKept
                               : kept_for(static_cast<std::size_t>(limit.rlim_cur));
  if (most == 0) return;
  while (kept_.size() >= most && !order_.empty()) {
    kept_.erase(order_.front());
    order_.pop_front();
  }
  kept_.emplace(key, dir);
  order_.push_back(key);
}

int ProtectedWalk::root(SharedDirectory& cur) {
  if (const auto it = kept_.find(std::string_view("/")); it != kept_.end()) {
    cur = it->second;
    return 0;
  }
  int fd = -1;
  if (const int err = open_path(AT_FDCWD, "/", O_DIRECTORY, fd)) return err;
  cur = std::make_shared<const Directory>(fd, "/");
  keep("/", cur);
  return 0;
}

// The common case, without splitting the path: an absolute path whose directory part is kept
// under exactly that spelling. Keys hold no empty or "." component, so a path that matches one
// needs no tidying either.
bool ProtectedWalk::kept_parent(const std::string& path, WalkPlace& out) const {
  if (scarce_ || path.size() < 2 || path[0] != '/') return false;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto it =
      kept_.find(slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash));
  if (it == kept_.end()) return false;
  out.dir = it->second;
  out.name.assign(name);
  out.exists = false;
  return true;
}

}  // namespace bultex
