// Path resolution for the real seam that follows symbolic links only where it is safe to: the
// walk goes one component at a time through directory descriptors, and in a sticky directory
// that others may write (/tmp, a shared upload directory) it follows a link only when the link
// belongs to the running user or to the directory's owner. A link planted there by anybody else
// is refused with EACCES, whoever runs the program and whatever the host's fs.protected_*
// settings say. Every check is made on the descriptor that is then used, so nothing can be
// swapped in between.
//
// The directories reached are kept open (O_PATH) by the path that named them, so that the item
// loop costs one system call a file; a directory swapped for a link later is not followed, the
// descriptor still names the directory that was there.
//
// Where descriptors run out (a low RLIMIT_NOFILE), the walk can go scarce: it then holds no
// descriptor of its own beyond the one directory a call needs, and reaches a path in one step,
// by the kernel, with every link refused (openat2 with RESOLVE_NO_SYMLINKS). A path with a link
// in it would need descriptors to judge the link, and fails with EMFILE.
#pragma once

#include <sys/stat.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace bultex {

// A directory reached: its O_PATH descriptor, closed when the last holder lets go of it, and
// its path with every link resolved.
class Directory {
 public:
  Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};
using SharedDirectory = std::shared_ptr<const Directory>;

// Where a path leads: the directory that holds its last component, and that component's name
// in it ("." when the path names a directory itself: "/", "a/..", "a/").
struct WalkPlace {
  SharedDirectory dir;
  std::string name;
  bool exists = false;  // set by locate(): the name is there, and st is its lstat
  struct stat st {};
};

// The rules, on the stat of a directory and of an entry in it.
//   sticky, writable by group or others, entry owned by a stranger  => refused
//   entry owned by the running user or by the directory's owner     => allowed
//   directory not sticky, or writable by its owner only             => allowed
bool entry_trusted(const struct stat& dir, const struct stat& entry);

class ProtectedWalk {
 public:
  // Open directories kept at most (the oldest is closed first): a quarter of the descriptors the
  // process may have, 256 at most, and none when it may have fewer than 64, so that the walk
  // never keeps a handle that something else would have needed.
  static constexpr std::size_t kMostKept = 256;
  static std::size_t kept_for(std::size_t descriptor_limit);
  // Links followed in one walk before it gives up with ELOOP.
  static constexpr int kMaxLinks = 40;

  ProtectedWalk() = default;
  ProtectedWalk(const ProtectedWalk&) = delete;
  ProtectedWalk& operator=(const ProtectedWalk&) = delete;

  // All results are 0 or an errno value. A relative path is taken from the process's working
  // directory.

  // The directory holding path's last component; the component itself is not looked at.
  int parent(const std::string& path, WalkPlace& out);
  // As parent(), then the last component looked at without following it (exists, st). With
  // follow, a link there is judged and followed until the name is no link or is missing.
  int locate(const std::string& path, bool follow, WalkPlace& out);
  // What the last locate() with follow found, when it was for this very path and found it: for
  // a call that looks at the same entry right after (the attributes after the stat). The entry
  // may have changed since; the caller must not follow anything on its word.
  bool recall(const std::string& path, WalkPlace& out) const;
  // Looks at out.name again, following links as locate() does: for a caller whose *at call
  // with O_NOFOLLOW met a link there.
  int follow_from(WalkPlace& out);
  // The directory path names, links followed: out.dir is the directory itself, out.name ".".
  int directory(const std::string& path, WalkPlace& out);
  // The directory path names, opened with flags (O_RDONLY | O_DIRECTORY, O_TMPFILE | O_WRONLY):
  // a descriptor of the caller's.
  int open_directory(const std::string& path, int flags, mode_t mode, int& fd);
  // Opens path in one step, refusing every link on the way and at its end (ELOOP): how a
  // scarce walk opens a file.
  static int open_without_links(const std::string& path, int flags, mode_t mode, int& fd);

  // Closes every kept directory: a call that ran out of descriptors tries once more after it.
  void forget();
  void set_scarce(bool scarce);
  bool scarce() const { return scarce_; }

 private:
  // Kept directories are found by a string_view of the caller's path, without a copy.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };

  bool kept_parent(const std::string& path, WalkPlace& out) const;
  int start(const std::string& path, std::deque<std::string>& dirs, std::string& last);
  int reach(const std::deque<std::string>& dirs, SharedDirectory& cur, int& links);
  int walk(std::deque<std::string> todo, SharedDirectory& cur, int& links);
  int root(SharedDirectory& cur);
  int read_link(const Directory& dir, const std::string& name, std::string& target);
  int look(WalkPlace& out, bool follow, int& links);
  void keep(const std::string& key, const SharedDirectory& dir);
  int reach_scarce(const std::deque<std::string>& dirs, SharedDirectory& cur);

  std::unordered_map<std::string, SharedDirectory, Hash, std::equal_to<>> kept_;
  std::deque<std::string> order_;  // the keys of kept_, oldest first
  bool scarce_ = false;
  SharedDirectory last_scarce_;  // a scarce walk's one directory, for a second call on it
  std::string last_scarce_key_;
  // What recall() knows; the directory only while it is kept, so that this holds no descriptor.
  std::string last_path_;
  std::weak_ptr<const Directory> last_dir_;
  std::string last_name_;
  struct stat last_st_ {};
};

}  // namespace bultex
