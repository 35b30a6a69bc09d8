// The resolver's one call for a path without links, and the start places it keeps.
#include "run/dos/path_resolver.h"

#include "run/dos/host_path.h"

namespace bultex {

namespace {

std::string rest_or_here(std::string_view rest) {
  return rest.empty() ? std::string(".") : std::string(rest);
}

}  // namespace

PathResolver::PathResolver(Host& host, const std::vector<std::string>& roots)
    : host_(host), user_(host.user()) {
  // Where a process may have few descriptors, none is kept that it might need for itself (the
  // sanitizers' runtime, say, which takes a pipe now and then).
  if (host_.handle_limit() < kFewestForStarts) return;
  keeping_ = true;
  std::string cwd;
  WalkPlace here;
  if (host_.working_directory(cwd) == 0 && resolve(cwd, Reach::directory, here) == 0) {
    cwd_ = here.dir;
    keep(cwd, cwd_);
  }
  for (const std::string& root : roots) {
    WalkPlace place;
    if (root.empty() || resolve(root, Reach::directory, place) != 0) continue;
    const std::string& real = place.dir->path();
    if (!cwd_) {
      keep(root, place.dir);
      continue;
    }
    const std::string& wd = cwd_->path();
    keep(root, real == wd ? cwd_ : place.dir);
    // The working directory spelled from this root, as the names of a run in it are.
    const std::size_t base = real == "/" ? 0 : real.size();
    if (wd.size() > base && wd.compare(0, base, real, 0, base) == 0 && wd[base] == '/') {
      std::string key = root;
      while (!key.empty() && key.back() == '/') key.pop_back();
      keep(key + wd.substr(base), cwd_);
    }
  }
}

void PathResolver::keep(std::string key, const SharedDirectory& dir) {
  while (!key.empty() && key.back() == '/') key.pop_back();
  for (const Start& s : starts_) {
    if (s.key == key) return;
  }
  starts_.push_back(Start{std::move(key), dir});
}

bool PathResolver::forget_starts() {
  const bool kept_any = !starts_.empty();
  starts_.clear();
  cwd_.reset();
  keeping_ = false;
  held_ = 0;
  return kept_any;
}

bool PathResolver::may_hold(std::string& key) const {
  while (!key.empty() && key.back() == '/') key.pop_back();
  if (!keeping_ || held_ >= kMostHeld || key.empty()) return false;
  for (const Start& s : starts_) {
    if (s.key == key) return false;
  }
  return true;
}

int PathResolver::hold(const std::string& path) {
  std::string key = path;
  if (!may_hold(key)) return 0;
  return at(path, Reach::directory, [&](const WalkPlace& p) {
    if (keeping_) {  // not where handles ran out on the way
      starts_.push_back(Start{std::move(key), p.dir});
      ++held_;
    }
    return 0;
  });
}

void PathResolver::hold_reached(const std::string& path, const WalkPlace& place) {
  std::string key = path;
  if (place.links == 0 || !place.exists || place.st.kind != HostKind::directory || !may_hold(key))
    return;
  SharedDirectory dir = place.dir;
  if (place.name != ".") {
    std::unique_ptr<HostDir> held;
    if (place.dir->dir().open_dir(place.name, DirOpen::path, held) != 0) return;
    HostStat st;
    // Only the directory that was judged: one swapped in meanwhile is left to the next call.
    if (held->stat(st) != 0 || st.device != place.st.device || st.inode != place.st.inode) return;
    dir = std::make_shared<const Directory>(std::move(held),
                                            join_host_path(place.dir->path(), place.name));
  }
  starts_.push_back(Start{std::move(key), std::move(dir)});
  ++held_;
}

// The start place with the longest key that path lies in.
const PathResolver::Start* PathResolver::longest_start(std::string_view path) const {
  const Start* best = nullptr;
  for (const Start& s : starts_) {
    if (path.substr(0, s.key.size()) != s.key) continue;
    if (path.size() == s.key.size() ? s.key.empty() : path[s.key.size()] != '/') continue;
    if (best == nullptr || s.key.size() > best->key.size()) best = &s;
  }
  return best;
}

// The directory rest names from start (rest absolute when there is no start): in one call
// where no link is on the way, else by the judging walk.
int PathResolver::directory_at(const SharedDirectory& start, std::string_view rest,
                               SharedDirectory& out, int& links) {
  if (start && rest.empty()) {
    out = start;
    return 0;
  }
  if (one_call_) {
    std::unique_ptr<HostDir> dir;
    const int err = from(start).dir_beneath(rest_or_here(rest), DirOpen::path, dir);
    if (err == 0) {
      out = std::make_shared<const Directory>(std::move(dir),
                                              lexical_host_path(start ? start->path() : "/", rest));
      return 0;
    }
    if (err != ELOOP && !gone_openat2(start, err)) return err;
  }
  SharedDirectory cur = start;
  if (!cur) {
    if (const int err = open_root(cur)) return err;
  }
  if (const int err = walk(steps_of(rest), cur, links)) return err;
  out = std::move(cur);
  return 0;
}

// ENOSYS: a kernel before 5.6, without the call. EPERM: a refusal of this one call (a file
// that may not be written, say), which the walk then meets and reports itself, or a system-call
// filter that does not know the call, which refuses even the plainest opening of the place the
// call started from: only that one takes the call out of use for the rest of the run.
bool PathResolver::gone_openat2(const SharedDirectory& start, int err) {
  if (err == ENOSYS) {
    one_call_ = false;
  } else if (err == EPERM) {
    std::unique_ptr<HostDir> plainest;
    if (from(start).dir_beneath(start ? "." : "/", DirOpen::path, plainest) == EPERM)
      one_call_ = false;
  } else {
    return false;
  }
  return true;
}

bool PathResolver::same_directory(std::string_view a, std::string_view b, const WalkPlace& one,
                                  WalkPlace& two) {
  const std::size_t slash = b.rfind('/');
  const std::size_t slash_a = a.rfind('/');
  if (slash == std::string_view::npos || slash_a == std::string_view::npos ||
      ends_in_directory(b) || ends_in_directory(a) || a.substr(0, slash_a) != b.substr(0, slash)) {
    return false;
  }
  two.dir = one.dir;
  two.name.assign(b.substr(slash + 1));
  return true;
}

int PathResolver::start_of(const std::string& path, SharedDirectory& start, std::string_view& rest,
                           std::string& absolute) const {
  if (path.empty()) return ENOENT;
  rest = path;
  if (const Start* s = longest_start(path)) {
    start = s->dir;
    rest.remove_prefix(s->key.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  } else if (path[0] != '/') {
    if (cwd_) {
      start = cwd_;
    } else {
      std::string cwd;
      if (const int err = host_.working_directory(cwd)) return err;
      absolute = join_host_path(cwd, path);
      rest = absolute;
    }
  }
  return 0;
}

int PathResolver::open(const std::string& path, FileOpen how, uint32_t mode,
                       std::unique_ptr<HostFile>& out) {
  if (!one_call_) return ELOOP;
  return retried([&] {
    SharedDirectory start;
    std::string_view rest;
    std::string absolute;
    if (const int err = start_of(path, start, rest, absolute)) return err;
    const int err = from(start).file_beneath(rest_or_here(rest), how, mode, out);
    return gone_openat2(start, err) ? ELOOP : err;
  });
}

int PathResolver::open_directory(const std::string& path, DirOpen how,
                                 std::unique_ptr<HostDir>& out) {
  int err = ELOOP;
  if (one_call_) {
    err = retried([&] {
      SharedDirectory start;
      std::string_view rest;
      std::string absolute;
      if (const int e = start_of(path, start, rest, absolute)) return e;
      const int e = from(start).dir_beneath(rest_or_here(rest), how, out);
      return gone_openat2(start, e) ? ELOOP : e;
    });
  }
  if (err != ELOOP) return err;
  return at(path, Reach::directory,
            [&](const WalkPlace& p) { return p.dir->dir().open_dir(".", how, out); });
}

int PathResolver::open_unnamed(const std::string& path, std::unique_ptr<HostFile>& out) {
  const int err = open(path, FileOpen::unnamed, 0600, out);
  if (err != ELOOP) return err;
  return at(path, Reach::directory, [&](const WalkPlace& p) {
    return p.dir->dir().open(".", FileOpen::unnamed, 0600, out);
  });
}

int PathResolver::resolve(const std::string& path, Reach reach, WalkPlace& out) {
  SharedDirectory start;
  std::string_view rest;
  std::string absolute;
  if (const int err = start_of(path, start, rest, absolute)) return err;
  std::string_view dir = rest;
  out.name.assign(1, '.');  // not = ".": g++ 12 -O3 sees a false overlap there (-Wrestrict)
  if (reach != Reach::directory && !ends_in_directory(rest)) {
    const std::size_t slash = rest.rfind('/');
    out.name.assign(rest.substr(slash + 1));  // npos + 1 is 0
    dir = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash ? slash : 1);
  }
  int links = 0;
  if (const int err = directory_at(start, dir, out.dir, links)) return err;
  out.exists = false;
  out.links = links;
  if (reach != Reach::entry && reach != Reach::target) return 0;
  links = 0;
  const int err = look(out, reach == Reach::target, links);
  out.links += links;
  return err;
}

}  // namespace bultex
