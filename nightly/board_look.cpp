/*
 * Fills one BoardFacts in steps that lean on each other: the configuration yields the drive path,
 * the drive path yields the pages directory, and the locks and twins are then sought in the
 * working and pages directories. A step that fails leaves its facts empty or partly set, so later
 * steps test for emptiness before they go on. Questions the disk cannot answer, such as who may
 * write or which groups an account has, go through HostLooks. The second half answers those from
 * the account database, permission bits and capabilities of the real host.
 */
#include "nightly/board_look.h"

#include <linux/capability.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include "config/conference_record.h"
#include "config/config_lookup.h"
#include "items/item_name.h"
#include "nightly/posix_probe.h"
#include "run/dos/dir_cache.h"
#include "run/dos/dos_name.h"
#include "run/dos/host_path.h"
#include "run/dos/run_groups.h"
#include "run/run_state.h"

namespace bultex {

namespace {

std::string form_of(const HostStat& st) {
  // The mask leaves at most four octal digits, so 01777 gives "1777" and 0644 gives "0644", with
  // room for the terminator.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", st.permissions & 07777);
  return "owner " + std::to_string(st.owner) + ", group " + std::to_string(st.group) + ", mode " +
         mode;
}

// Every entry of dir whose upper-case form is one of the names wanted, grouped by that form.
void find_twins(Disk& disk, const std::string& dir,
                const std::function<bool(std::string_view)>& wanted,
                std::vector<BoardFacts::Twins>& out) {
  std::string names;
  std::vector<EntryKind> kinds;
  if (dir.empty() || disk.list(dir, names, kinds) != 0) return;
  std::map<std::string, std::vector<std::string>> by_form;
  // The listing is packed, each name ended by a NUL, so the search resumes one byte past it.
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    const std::string upper = upper_name(name);
    if (wanted(upper)) by_form[upper].push_back(name);
  }
  for (auto& [form, spellings] : by_form) {
    // A lone spelling is no twin; MSG00003.001 beside msg00003.001 share one form and are reported
    // together.
    if (spellings.size() > 1) out.push_back({dir, std::move(spellings)});
  }
}

// The item's first lines as the rendering reads them: up to three, and whether the first holds
// an LF byte.
void look_at_item(Files& files, std::string_view name, BoardFacts::File& out) {
  std::optional<TextFile> item = files.try_open_read(name);
  if (!item) return;
  // Counting stops at three, so a value of 3 means three lines or more.
  while (out.lines < 3 && !files.at_end(*item)) {
    const std::string line = files.read_line(*item);
    if (out.lines == 0) out.first_line_has_lf = line.find('\n') != std::string::npos;
    ++out.lines;
  }
  files.close(*item);
}

}  // namespace

BoardFacts look_at_board(Disk& disk, const DriveMap& drives, std::string_view code,
                         const RunFacts& run, const HostLooks& host) {
  BoardFacts facts;
  Files files(disk, drives);
  Console console(-1);
  RunState st(console, files);
  st.conference_code = std::string(code);
  // Each step on its own: what could not be read is not known, and says nothing.
  try {
    if (!files.find_first("BULTEX.CFG").empty()) {
      DirCache config_cache(disk);
      HostNames config_names(disk, drives, config_cache);
      const HostName found = config_names.resolve("BULTEX.CFG", Lookup::open);
      // The spelling found on the disk is preferred; without one the resolved form stands in, so
      // the name is still usable as a sign that the file was found.
      facts.config_name = found.entry ? *found.entry : found.form;
      TextFile config = files.open_read("BULTEX.CFG");
      // An LF without a CR before it: the line rules keep it inside the line.
      std::string block;
      // Kept across blocks, so a CR ending one block and an LF opening the next still count as a
      // pair. Starting at 0 makes an LF as the very first byte count as bare.
      char before = 0;
      while (!facts.config_has_lf && files.read_block(config, block)) {
        for (char c : block) {
          if (c == '\n' && before != '\r') facts.config_has_lf = true;
          before = c;
        }
      }
      files.close(config);
    }
    if (!code.empty() && !facts.config_name.empty()) {
      find_conference_line(st);
      // The flag is read in opposite senses: set after the lookup it means there is a line to use,
      // set after the parse it withholds the drive path.
      if (st.stop_flag) {
        facts.line_has_lf = st.line.find('\n') != std::string::npos;
        parse_conference_record(st);
        if (!st.stop_flag) facts.drive_path = st.record.drive_path;
      }
    }
  } catch (...) {
  }
  if (facts.drive_path.size() >= 2 && facts.drive_path[1] == ':' &&
      is_letter(facts.drive_path[0])) {
    // A path such as "c:\NEWS\" gives 'C', and 'C' - 'A' = 2 picks the third root. The letter test
    // above keeps the index within the alphabet.
    facts.drive = upper_byte(facts.drive_path[0]);
    facts.drive_root = drives.roots[static_cast<std::size_t>(facts.drive - 'A')];
    HostStat root;
    facts.drive_root_exists = facts.drive_root && disk.stat(*facts.drive_root, root) == 0 &&
                              root.kind == HostKind::directory;
  }

  DirCache cache(disk);
  HostNames names(disk, drives, cache);
  const auto directory_form = [&](const std::string& dir) {
    HostStat d;
    return disk.stat(dir, d) == 0 ? form_of(d) : std::string();
  };
  try {
    facts.working_dir = names.working_directory();
    facts.working_dir_write = host.may_write(facts.working_dir);
    facts.working_dir_form = directory_form(facts.working_dir);
  } catch (...) {
  }
  try {
    if (!facts.drive_path.empty()) {
      // Only the directory of the result is used; MAIN.NWS serves as a name to resolve. The drive
      // path is joined as it stands, so "NEWS\" becomes "NEWS\MAIN.NWS".
      facts.pages_dir = names.resolve(facts.drive_path + "MAIN.NWS", Lookup::open).dir;
      facts.pages_dir_write = host.may_write(facts.pages_dir);
      facts.pages_dir_form = directory_form(facts.pages_dir);
    }
  } catch (...) {
    // An empty directory makes the publication lock and the page twins below be passed over.
    facts.pages_dir.clear();
  }
  try {
    if (!run.file.empty()) {
      const HostName file = names.resolve(run.file, Lookup::open);
      facts.file.path = file.path();
      facts.file.name = file.entry ? *file.entry : file.form;
      HostStat entry;
      // look judges the entry itself, so a link whose target is gone still exists here; the stat
      // below then fails and owner_write keeps its default.
      facts.file.exists = file.entry && disk.look(facts.file.path, entry) == 0;
      facts.file.link = facts.file.exists && entry.kind == HostKind::link;
      HostStat target;
      if (facts.file.exists && disk.stat(facts.file.path, target) == 0)
        facts.file.owner_write = target.owner_write;
      // The item is read only for labels 12520 to 12580, both included, and not through a link. An
      // item of two lines that stopped a run at 12540 gives lines = 2.
      if (facts.file.exists && !facts.file.link && run.reported.label >= 12520 &&
          run.reported.label <= 12580)
        look_at_item(files, run.file, facts.file);
    }
  } catch (...) {
  }

  // The lock files as a run meets them.
  const auto look_at_lock = [&](const std::string& dir, std::string_view name,
                                BoardFacts::Lock& lock) {
    if (dir.empty()) return;
    lock.path = join_host_path(dir, name);
    HostStat there;
    // No lock file is the ordinary case: the path is recorded and nothing is planted.
    if (disk.look(lock.path, there) != 0) return;
    if (there.kind == HostKind::link) {
      lock.what = "a symbolic link";
    } else if (there.kind == HostKind::directory) {
      lock.what = "a directory";
    } else if (there.kind != HostKind::regular) {
      lock.what = "neither a file nor a directory (a FIFO, a device)";
    } else if (disk.may_replace(lock.path) == EACCES) {
      lock.what = "a file of another user's (uid " + std::to_string(there.owner) +
                  ") in a directory others may write";
    }
    // A regular file that may_replace does not answer with EACCES leaves the text empty and so is
    // not planted.
    lock.planted = !lock.what.empty();
  };
  look_at_lock(facts.working_dir, kRunLockName, facts.run_lock);
  look_at_lock(facts.pages_dir, kPublicationLockName, facts.publication_lock);

  // Why a root run could not act as the board's owner.
  HostStat cwd;
  if (run.reported.label == 40 && disk.user() == 0 && !facts.working_dir.empty() &&
      disk.stat(facts.working_dir, cwd) == 0 && cwd.owner != 0) {
    // The groups are tested before the capability, so when both stand in the way the hint names
    // the groups.
    if (run_groups(host.account_groups(cwd.owner), cwd.group).empty()) {
      facts.handover = "the account of the board's owner (uid " + std::to_string(cwd.owner) +
                       ") has no group but group 0, which a run never takes: give it a group of "
                       "its own (usermod -g)";
    } else if (!host.may_change_users()) {
      facts.handover =
          "the night runs as root without the capability to change users, as in a sandbox that "
          "takes it away: run it as the board's user (User= in the drop-in, the user field of "
          "the cron line)";
    }
  }

  // Twins among the names a run of this conference opens.
  std::string item_suffix = ".";
  // Code 001 gives ".001"; with no code the suffix is a bare dot, which the test for an empty code
  // below keeps from matching.
  item_suffix += code;
  find_twins(
      disk, facts.working_dir,
      [&](std::string_view n) {
        return n == "BULTEX.CFG" || n == "HEADR.RIP" ||
               (!code.empty() && n.size() == item_name::kLength && n.starts_with("MSG") &&
                n.ends_with(item_suffix));
      },
      facts.twins);
  // For SYSOP this seeks SYSOP.NWS, SYSOPG.NWS and SYSOPC.NWS, and also MAINC.NWS and MAINR.NWS,
  // since the RIP page is built from MAIN's C page whichever conference runs.
  if (!st.record.file_name.empty()) {
    const std::string page = upper_name(st.record.file_name);
    find_twins(
        disk, facts.pages_dir,
        [&](std::string_view n) {
          return n == page + ".NWS" || n == page + "G.NWS" || n == page + "C.NWS" ||
                 n == "MAINC.NWS" || n == "MAINR.NWS";
        },
        facts.twins);
  }
  // A step left by an exception skips its own close, so whatever it had open is closed here.
  files.close_all();
  return facts;
}

namespace {

// Whether uid, with its account's groups (or gid alone), may write and search a directory by
// its permission bits.
bool bits_allow(const struct stat& st, uid_t uid, gid_t gid) {
  if (uid == 0) return true;
  // The first class that fits decides alone, as in the kernel: an owner facing mode 0077 is
  // refused although everyone else may write.
  if (st.st_uid == uid) return (st.st_mode & 0300) == 0300;
  std::vector<gid_t> groups{gid};
  if (const passwd* account = ::getpwuid(uid)) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    // A negative return means 64 slots were too few and count now holds the number needed, so the
    // second call has room.
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      ::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count);
    }
    // Cuts off the unused slots, whose zeros would otherwise pass for membership of group 0.
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  }
  for (gid_t g : groups) {
    // A matching group settles it too: mode 0757 refuses a member, though others may write.
    if (g == st.st_gid) return (st.st_mode & 030) == 030;
  }
  return (st.st_mode & 003) == 003;
}

}  // namespace

int night_may_write(const std::string& dir) {
  struct statvfs fs {};
  // Asked first, because permission bits say nothing of a read-only mount. If statvfs itself
  // fails, the later checks decide.
  if (::statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return EROFS;
  if (::geteuid() == 0) {
    struct stat cwd {};
    struct stat st {};
    // The owner of the current directory stands for the board's user, so this must be called from
    // the board's directory. A board owned by root, or a failed stat, falls through to the
    // question below.
    if (::stat(".", &cwd) == 0 && cwd.st_uid != 0 && ::stat(dir.c_str(), &st) == 0) {
      return bits_allow(st, cwd.st_uid, cwd.st_gid) ? 0 : EACCES;
    }
  }
  // AT_EACCESS asks for the effective user and group, where plain access would use the real ones.
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

HostLooks host_looks(std::function<int(const std::string& dir)> write) {
  HostLooks host;
  host.may_write = std::move(write);
  host.account_groups = [](uint32_t user) -> std::optional<std::vector<uint32_t>> {
    const passwd* account = ::getpwuid(static_cast<uid_t>(user));
    if (account == nullptr) return std::nullopt;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count) < 0) {
      groups.resize(static_cast<std::size_t>(count));
      ::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &count);
    }
    // The account's own group leads and is skipped in the loop, since getgrouplist returns it as
    // well: group 1000 with list 1000, 24 gives 1000, 24.
    std::vector<uint32_t> out{static_cast<uint32_t>(account->pw_gid)};
    // Bounded by count, not by the vector's size, which may still include unused zero slots.
    for (int i = 0; i < count; ++i) {
      if (groups[static_cast<std::size_t>(i)] != account->pw_gid)
        out.push_back(static_cast<uint32_t>(groups[static_cast<std::size_t>(i)]));
    }
    return out;
  };
  host.may_change_users = [] { return has_capability(CAP_SETUID); };
  return host;
}

HostLooks night_host_looks() {
  return host_looks(night_may_write);
}

}  // namespace bultex
