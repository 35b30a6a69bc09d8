// Path resolution for the disk on a host, which follows symbolic links only where it is safe to. A
// path without a link is resolved by the host in one call (its beneath offer: openat2 with every
// link refused, on the real side).
// Where that call meets a link, or the kernel has no such call, the judging walk takes over: it
// goes one component at a time through held directories, and in a sticky directory that
// others may write (/tmp, a shared upload directory) it follows a link only when the link
// belongs to the running user or to the directory's owner. A link planted there by anybody else
// is refused with EACCES, whoever runs the program and whatever the host's fs.protected_*
// settings say. A run that stays root follows a link in a directory of another, non-root user
// only to that user's own files and directories (EACCES otherwise), so that a board's own user
// cannot hand it root's. Every check is made on the held directory that is then used, so nothing
// can be swapped in between.
//
// The places names start from, the working directory and the drives' roots (a root is often a
// link itself, /srv/bbs -> /home/bbs/board), are opened once, judged, and kept, so that a name
// in the working directory costs the call that uses it and nothing more: one handle each between
// calls, and none in a process that may have fewer than 64. So are the directories the run
// works in (those it lists: a news directory behind a link is resolved once, not at every call
// for a page in it). A start place swapped for a link later is not followed: its descriptor
// still names the directory that was there. Every other name below it is judged afresh at each
// call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/dos/host.h"
#include "run/dos/link_rules.h"

namespace bultex {

// A directory reached: the host's hold on it, let go when the last holder lets go of it, and
// its path with every link resolved.
class Directory {
 public:
  Directory(std::unique_ptr<HostDir> dir, std::string path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  HostDir& dir() const { return *dir_; }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<HostDir> dir_;
  std::string path_;
};
using SharedDirectory = std::shared_ptr<const Directory>;

// Where a path leads: the directory that holds its last component, and that component's name
// in it ("." when the path names a directory itself: "/", "a/..", "a/").
struct WalkPlace {
  SharedDirectory dir;
  std::string name;
  bool exists = false;  // with Reach::entry and Reach::target: the name is there, st its look
  HostStat st;
  int links = 0;  // links followed on the way (the judging walk's)
};

// The rules of run/dos/link_rules.h, on the stat of a directory and of a link or an entry in
// it, for the running user.
bool link_trusted(const HostStat& dir, const HostStat& link, uint32_t user);
bool entry_trusted(const HostStat& dir, const HostStat& entry, uint32_t user);

// How far a resolution goes.
enum class Reach {
  parent,     // the directory holding the last component; the component itself not looked at
  entry,      // as parent, then the last component looked at without following it
  target,     // as entry, and a link there judged and followed until the name is no link
  directory,  // the directory the path names, links followed: dir is it, name "."
};

class PathResolver {
 public:
  // Links followed in one resolution before it gives up with ELOOP.
  static constexpr int kMaxLinks = 40;

  // Below this many descriptors a process may have, no start place is kept.
  static constexpr unsigned long kFewestForStarts = 64;

  // Keeps the working directory and each of roots (the drives') as start places, those that
  // can be reached and pass the link rules.
  PathResolver(Host& host, const std::vector<std::string>& roots);
  PathResolver(const PathResolver&) = delete;
  PathResolver& operator=(const PathResolver&) = delete;

  // Resolves path as far as reach says (a relative path from the process's working directory)
  // and runs op(place) there: 0 or an errno, the resolution's or op's. When handles run out
  // (EMFILE, ENFILE) while start places are kept, they are closed, none is kept from then on,
  // and the whole is tried once more: a file opens with as few free handles as it would
  // without the start places.
  template <class Op>
  int at(const std::string& path, Reach reach, Op op) {
    return retried([&] {
      WalkPlace place;
      const int err = resolve(path, reach, place);
      return err ? err : op(place);
    });
  }
  // The same for the directories holding two paths at once (a rename): op(place_a, place_b),
  // with one directory for both where the paths spell it alike.
  template <class Op>
  int at(const std::string& a, const std::string& b, Op op) {
    return retried([&] {
      WalkPlace one;
      WalkPlace two;
      int err = resolve(a, Reach::parent, one);
      if (err == 0) err = same_directory(a, b, one, two) ? 0 : resolve(b, Reach::parent, two);
      return err ? err : op(one, two);
    });
  }
  // Opens the file path names in one call where no link is on the way nor at its end; ELOOP
  // where there is a link, or where the host has no such call: the caller then goes through
  // at(), which judges the links.
  int open(const std::string& path, FileOpen how, uint32_t mode, std::unique_ptr<HostFile>& out);
  // The directory path names, held as how says: in one call where no link is on the way, else
  // where the judging walk reaches.
  int open_directory(const std::string& path, DirOpen how, std::unique_ptr<HostDir>& out);
  // An unnamed file in the directory path names, the same way.
  int open_unnamed(const std::string& path, std::unique_ptr<HostFile>& out);
  // Looks at place.name again, a link there judged and followed as Reach::target does: for an op
  // whose *at call with O_NOFOLLOW met a link there.
  int follow(WalkPlace& place);
  // Holds the directory path names (links judged and followed) as a start place from now on,
  // for a directory the run works in: its names are then resolved from the descriptor, and
  // nothing on the way there is resolved or judged again. A link put in its place later is not
  // followed. Nothing is held where no start place is kept, nor past kMostHeld; 0 or the errno.
  int hold(const std::string& path);
  // The same for a directory that a call resolved through a link (place, of Reach::target, for
  // path): a directory that costs the judging walk to reach is reached by it once.
  void hold_reached(const std::string& path, const WalkPlace& place);

  // The user the process acts as, read once: a resolver is made anew when it changes.
  uint32_t user() const { return user_; }

  // Directories held at most, beside the start places.
  static constexpr std::size_t kMostHeld = 16;

 private:
  struct Start {
    std::string key;  // as names spell it, without a final "/" (the root: "")
    SharedDirectory dir;
  };

  // The one place where a call that ran out of handles is tried again.
  template <class Attempt>
  int retried(Attempt attempt) {
    int err = attempt();
    if ((err == EMFILE || err == ENFILE) && forget_starts()) err = attempt();
    return err;
  }
  int resolve(const std::string& path, Reach reach, WalkPlace& out);
  // Where path starts: a start place (or none, rest then absolute) and the rest of it from there;
  // absolute holds a relative path made absolute where the working directory is not kept.
  int start_of(const std::string& path, SharedDirectory& start, std::string_view& rest,
               std::string& absolute) const;
  // Whether err from the host's one-call resolution sends the call down the judging walk
  // (ENOSYS, EPERM), clearing one_call_ where the kernel or a filter lacks the call.
  bool gone_openat2(const SharedDirectory& start, int err);
  static bool same_directory(std::string_view a, std::string_view b, const WalkPlace& one,
                             WalkPlace& two);
  void keep(std::string key, const SharedDirectory& dir);
  bool forget_starts();
  const Start* longest_start(std::string_view path) const;
  int directory_at(const SharedDirectory& start, std::string_view rest, SharedDirectory& out,
                   int& links);
  // Whether key (trailing "/" dropped from it) may be held now: not yet a start place.
  bool may_hold(std::string& key) const;
  // The judging walk.
  int walk(WalkSteps todo, SharedDirectory& cur, int& links);
  int read_link(const Directory& dir, const std::string& name, std::string& target,
                std::optional<uint32_t>& owner);
  int look(WalkPlace& out, bool follow, int& links);
  int open_root(SharedDirectory& cur);
  // Where a call without a start place starts: the host's root, which takes absolute paths.
  HostDir& from(const SharedDirectory& start) const { return start ? start->dir() : host_.root(); }

  Host& host_;
  uint32_t user_ = 0;
  std::vector<Start> starts_;
  SharedDirectory cwd_;   // the working directory's start place, also among starts_
  bool keeping_ = false;  // start places are kept: enough handles, and none ran out
  std::size_t held_ = 0;  // of starts_, those hold() added
  bool one_call_ = true;  // cleared by a kernel or a filter without it (gone_openat2)
};

}  // namespace bultex
