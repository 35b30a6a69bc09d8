// A whole run on the in-memory disk: arbitrary configuration line, item bytes and other files,
// rendered into news files by the real driver with the command tail "/C=1".
//
// Input: the first line (up to the first LF) is BULTEX.CFG, written with a CR LF after it. The
// rest is split at RS bytes (30) into files for the working directory. A file that begins with
// "#" names itself on that first line: "#MSG00007.001", "#HEADR.RIP", "#NEWS/MAIN.NWS", with
// "!" (hidden) and "~" (read-only) flags before the name; any other file is the next item,
// MSG00001.001, MSG00002.001, ... A file that begins with "#" and byte 1 is no file but the
// disk's faults: a byte limit per write call, one per read call (0: none), the bytes the disk
// takes in all (16 bits, 0: no limit), then groups of four bytes: operation, errno, count and a
// path fragment the fault is bound to (each picked from a table). A file that begins with "#"
// and byte 2 is no file either: its next byte plus one is how often each later file's content is
// repeated (to about 200,000 bytes), so that pages outgrow the write buffer.
//
// The board: working directory C:\BOARD (/dos/c/BOARD), news directories C:\BOARD\NEWS and
// C:\NEWS, drive D:\ beside it, and an earlier page set MAIN.NWS, MAING.NWS, MAINC.NWS in
// C:\BOARD\NEWS.
//
// Whatever the input, the run ends with status 0 or 255 and never with an exception; it leaves
// no file open and no temporary (unless a deletion was made to fail); it writes directly only the
// two work files; the news set is replaced whole or not at all (unless a rename was made to
// fail); a complete run leaves no work file; a failure is reported with a condition's own text.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "news/news_item.h"
#include "news/rip_flavour.h"
#include "run/dos/staged_names.h"
#include "run/files.h"
#include "run/run_program.h"
#include "run/run_state.h"
#include "testing/memory_disk.h"

using namespace bultex;

namespace {

constexpr const char* kBoard = "/dos/c/BOARD";
constexpr std::size_t kMaxFiles = 64;
constexpr std::size_t kMaxRepeated = 200000;  // bytes of one file made by repetition

using Op = MemoryDisk::Op;
constexpr Op kOps[] = {Op::stat,           Op::look,           Op::real_path,    Op::list,
                       Op::dos_attributes, Op::open,           Op::read,         Op::write,
                       Op::sync,           Op::close,          Op::rename,       Op::unlink,
                       Op::open_lock_file, Op::stat_handle,    Op::open_unnamed, Op::link_unnamed,
                       Op::set_owner,      Op::sync_directory, Op::try_lock,     Op::wait_lock};
constexpr int kErrors[] = {ENOSPC,  EIO,     EACCES,       EPERM,  EROFS,  EINTR,  ENOENT,
                           ENOTDIR, EISDIR,  EEXIST,       EMFILE, ENFILE, EDQUOT, EFBIG,
                           EBUSY,   ETXTBSY, ENAMETOOLONG, ELOOP,  EAGAIN, ENOMEM, EBADF,
                           EXDEV,   ENOLCK,  EOPNOTSUPP,   ENOSYS, EPIPE,  ESTALE, ENODATA};
const char* const kFragments[] = {"",     ".tmp",   "MATCH", "NEWS",  "MSG",
                                  ".NWS", "BULTEX", "HEADR", "BOARD", "MAINR"};

// What the faults allow the run to leave behind.
struct Faults {
  bool unlink = false;  // a temporary may stay when its deletion fails
  bool rename = false;  // a news set may be published in part when a rename fails
  bool lock = false;    // a lock file may stay when it cannot be locked or looked at
};

template <typename T, std::size_t N>
const T& pick(const T (&table)[N], char byte) {
  return table[static_cast<unsigned char>(byte) % N];
}

void add_faults(MemoryDisk& disk, std::string_view recipe, Faults& faults) {
  auto byte = [&](std::size_t i) {
    return i < recipe.size() ? static_cast<unsigned char>(recipe[i]) : 0;
  };
  disk.limit_writes(byte(0));
  disk.limit_reads(byte(1));
  if (const std::size_t space = byte(2) | byte(3) << 8) disk.set_space(space);
  for (std::size_t at = 4; at + 4 <= recipe.size(); at += 4) {
    const Op op = pick(kOps, recipe[at]);
    faults.unlink |= op == Op::unlink;
    faults.rename |= op == Op::rename;
    faults.lock |=
        op == Op::try_lock || op == Op::wait_lock || op == Op::stat_handle || op == Op::unlink;
    disk.fail_next(op, pick(kFragments, recipe[at + 3]), pick(kErrors, recipe[at + 1]),
                   1 + byte(at + 2) % 4);
  }
}

bool is_temporary(const std::string& path) {
  return path.substr(path.rfind('/') + 1).starts_with(staged_names::kPrefix);
}

// A lock file of a run: made beside what it guards, removed by its holder at the end.
bool is_lock_file(const std::string& path) {
  const std::string base = path.substr(path.rfind('/') + 1);
  return base == kRunLockName || base == kPublicationLockName;
}

std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// Whether backup is the backup of page, beside it: the two, or nothing.
std::optional<std::pair<std::string, std::string>> page_and_backup(const std::string& page,
                                                                   const std::string& backup) {
  const std::string backup_base = base_name(backup);  // outlives the view kept points into
  const auto kept = staged_names::backup_page(backup_base);
  if (kept && *kept == base_name(page) &&
      page.substr(0, page.rfind('/')) == backup.substr(0, backup.rfind('/'))) {
    return std::make_pair(page, backup);
  }
  return std::nullopt;
}
std::string dir_name(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

bool is_work_file(const std::string& path) {
  const std::string base = upper(base_name(path));
  return dir_name(path) == kBoard && (base == "MATCH.$$$" || base == "MATCH.@@@");
}

// A host path below the working directory made of the name's components; empty when unusable.
std::string host_path(std::string_view name) {
  std::string path = kBoard;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return {};
    }
    path += '/';
    path += part;
    start = end + 1;
  }
  return path;
}

// The board, or false when the input asks for a tree that cannot be (a file below a file).
bool build_board(MemoryDisk& disk, std::string_view input, Faults& faults) {
  disk.add_dir("/dos/c/BOARD/NEWS");
  disk.add_dir("/dos/c/NEWS");
  disk.add_dir("/dos/d");
  disk.add_file("/dos/c/BOARD/NEWS/MAIN.NWS", "earlier plain page\r\n");
  disk.add_file("/dos/c/BOARD/NEWS/MAING.NWS", "earlier G page\r\n");
  disk.add_file("/dos/c/BOARD/NEWS/MAINC.NWS", "earlier C page\r\n");

  const std::size_t first_lf = input.find('\n');
  disk.add_file("/dos/c/BOARD/BULTEX.CFG", std::string(input.substr(0, first_lf)) + "\r\n");
  if (first_lf == std::string_view::npos) return true;
  input.remove_prefix(first_lf + 1);

  unsigned item = 0;
  std::size_t repeat = 1;
  for (std::size_t n = 0; n < kMaxFiles; ++n) {
    const std::size_t end = input.find('\x1E');
    std::string_view content = input.substr(0, end);
    if (content.size() >= 2 && content[0] == '#' && content[1] == '\x01') {
      add_faults(disk, content.substr(2), faults);
    } else if (content.size() >= 2 && content[0] == '#' && content[1] == '\x02') {
      repeat = 1 + (content.size() > 2 ? static_cast<unsigned char>(content[2]) : 0);
    } else {
      std::string path;
      bool hidden = false;
      bool read_only = false;
      if (!content.empty() && content[0] == '#') {
        const std::size_t lf = content.find('\n');
        std::string_view name = content.substr(1, lf == std::string_view::npos ? lf : lf - 1);
        content = lf == std::string_view::npos ? std::string_view() : content.substr(lf + 1);
        for (; !name.empty() && (name[0] == '!' || name[0] == '~'); name.remove_prefix(1)) {
          (name[0] == '!' ? hidden : read_only) = true;
        }
        path = host_path(name);
      }
      if (path.empty()) {
        char name[16];
        std::snprintf(name, sizeof name, "MSG%05u.001", ++item);
        path = std::string(kBoard) + "/" + name;
      }
      std::string bytes;
      for (std::size_t i = 0; i < repeat && bytes.size() < kMaxRepeated; ++i) bytes += content;
      try {
        disk.add_file(path, std::move(bytes));
        if (hidden) disk.set_dos_attributes(path, "0x22");
        if (read_only) disk.set_owner_write(path, false);
      } catch (const std::logic_error&) {
        return false;
      }
    }
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return true;
}

// Every regular file of the tree with its bytes, read from the dump.
std::map<std::string, std::string> snapshot(const MemoryDisk& disk) {
  std::map<std::string, std::string> files;
  const std::string dump = disk.dump();
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    const std::string entry = dump.substr(at, end - at);
    at = end + 1;
    if (entry.rfind("f /", 0) != 0) continue;
    const std::size_t bytes = entry.rfind(" (");
    const std::string path = entry.substr(2, bytes - 2);
    files[path] = disk.contents(path);
  }
  return files;
}

// The console's clock, standing still: when the console flushes never depends on how fast the
// run goes, so that an input takes the same path on every machine.
std::int64_t stopped_clock() {
  return 0;
}

// The console lines that show a value of the record, as the console shows them: FileName and
// Drive/Path when the record is read, the news set's three pages when they are made, and the RIP
// page when it is made. A Drive/Path may put the failure report's words in each of them (a
// label's last blank their first); the other texts of the input that the console shows, item
// file names and the conference code, are too short to hold them.
std::string echo_lines(const ConferenceRecord& rec) {
  Console echo(-1, stopped_clock);
  echo.print_text("[FileName  ]: ");
  echo.print_line(rec.file_name);
  echo.print_text("[Drive/Path]: ");
  echo.print_line(rec.drive_path);
  for (const char* suffix : {".NWS", "G.NWS", "C.NWS"}) {
    echo.print_text("Creating a new ");
    echo.print_line(join({rec.drive_path, rec.file_name, suffix}));
  }
  echo.print_line(join({"Creating that Rip Flavor .. ", rec.drive_path, "MAINR.NWS"}));
  return echo.captured();
}

std::string up_to_ctrl_z(const std::string& bytes) {
  return bytes.substr(0, bytes.find('\x1A'));
}

// The pages of a complete run: the G and C flavours alike, the plain one the same without the
// double rule and the empty line after it, and the R flavour the lead-in file and a C flavour.
void check_pages(const MemoryDisk& disk, const std::vector<std::string>& pages, std::size_t items,
                 const std::string& rule_line, const std::string& file_name) {
  FUZZ_CHECK(pages.size() == 3 || pages.size() == 4, "a complete run published no set",
             std::to_string(pages.size()));
  const std::string g = disk.contents(pages[1]);
  const std::string c = disk.contents(pages[2]);
  FUZZ_CHECK(g == c, "the G and C flavours differ", pages[1]);
  // With FileName MAINR the plain flavour is MAINR.NWS, the R flavour's name: the R flavour,
  // made after it, takes its place.
  if (pages.size() < 4 || pages[3] != pages[0]) {
    const std::string plain = disk.contents(pages[0]);
    FUZZ_CHECK(plain.size() + items * (rule_line.size() + 4) == g.size(),
               "the plain flavour is not the G flavour without its double rules",
               std::to_string(items));
    const std::size_t preamble = plain.find("\r\n\r\n");
    FUZZ_CHECK(preamble != std::string::npos && g.compare(0, preamble, plain, 0, preamble) == 0,
               "the flavours begin differently");
  }
  if (pages.size() < 4) return;

  const std::string r = disk.contents(pages[3]);
  FUZZ_CHECK(upper(base_name(pages[3])) == "MAINR.NWS", "the fourth page is no R flavour",
             pages[3]);
  if (file_name != "MAIN" || dir_name(pages[2]) != dir_name(pages[3])) return;
  // The run's own C flavour follows the lead-in file.
  const std::string tail = up_to_ctrl_z(c);
  FUZZ_CHECK(r.size() >= tail.size() && r.compare(r.size() - tail.size(), tail.size(), tail) == 0,
             "the R flavour does not end in the C flavour");
  const std::string lead = r.substr(0, r.size() - tail.size());
  bool found = false;
  for (const std::string& name : disk.names(kBoard)) {
    if (upper(name) != "HEADR.RIP") continue;
    try {
      found |= up_to_ctrl_z(disk.contents(std::string(kBoard) + "/" + name)) == lead;
    } catch (const std::logic_error&) {
      // not a regular file
    }
  }
  FUZZ_CHECK(found, "the R flavour does not begin with the lead-in file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  MemoryDisk disk(kBoard);
  Faults faults;
  if (!build_board(disk, input, faults)) return 0;
  const std::map<std::string, std::string> before = snapshot(disk);

  DriveMap drives;
  drives.roots['C' - 'A'] = "/dos/c";
  drives.roots['D' - 'A'] = "/dos/d";
  int status = -1;
  std::string printed;
  std::string rule_line;  // the G and C flavours' double-rule line of this run
  std::string file_name;
  std::string echoed;  // the console lines that show the record's values
  std::size_t items = 0;
  {
    Console console(-1, stopped_clock);
    Files files(disk, drives);
    RunState st(console, files);
    st.command_tail = "/C=1";
    try {
      status = run_program(st);
    } catch (const std::exception& e) {
      FUZZ_CHECK(false, "an exception escaped the run", e.what());
    } catch (...) {
      FUZZ_CHECK(false, "an exception escaped the run");
    }
    printed = console.captured();
    rule_line = st.record.slots[9] + kDoubleRule + st.codes.C0;
    file_name = upper(st.record.file_name);
    echoed = echo_lines(st.record);
    items = static_cast<std::size_t>(st.item_count);
    FUZZ_CHECK(disk.open_handles() == 0, "a file is still open after the run", disk.dump());
  }

  // For looking at one input by hand: BULTEX_FUZZ_SHOW=1 render_fuzz FILE
  if (std::getenv("BULTEX_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "status %d\n%s\n%s", status, printed.c_str(), disk.dump().c_str());
    for (const std::string& change : disk.change_lines()) {
      std::fprintf(stderr, "%s\n", change.c_str());
    }
  }

  FUZZ_CHECK(status == 0 || status == 255, "the exit status is neither 0 nor 255",
             std::to_string(status));
  FUZZ_CHECK(printed.find(kBreakLine) == std::string::npos, "a break that nobody asked for");
  // A failure report is the console's last line: a value the run echoes earlier (a Drive/Path
  // holding the report's own words, in each line that shows it) is no report.
  const std::size_t last_end = printed.size() >= 2 ? printed.size() - 2 : 0;
  const std::size_t last_start = last_end == 0 ? 0 : printed.rfind("\r\n", last_end - 1);
  const std::string_view last_line =
      std::string_view(printed).substr(last_start == std::string::npos ? 0 : last_start);
  static constexpr std::string_view kReportMark = " of module BULTEX   at address ";
  const bool reported = last_line.find(kReportMark) != std::string::npos;
  const auto count_marks = [](std::string_view in) {
    std::size_t n = 0;
    for (std::size_t at = in.find(kReportMark); at != std::string_view::npos;
         at = in.find(kReportMark, at + 1)) {
      ++n;
    }
    return n;
  };
  FUZZ_CHECK(count_marks(printed) - (reported ? 1 : 0) <= count_marks(echoed),
             "a failure report before the console's last line",
             fuzz::shown(printed.substr(printed.size() > 300 ? printed.size() - 300 : 0)));
  FUZZ_CHECK(reported == (status == 255), "a failure without its report, or a report with status 0",
             fuzz::shown(printed.substr(printed.size() > 300 ? printed.size() - 300 : 0)));
  // The closing block's first line, whole: no value the run shows can end in CR LF like it.
  if (reported) {
    // The report names a condition of the table, never "Unprintable error".
    const std::size_t in = printed.rfind(" in line ");
    const std::size_t from = printed.rfind("\r\n", in);
    FUZZ_CHECK(in != std::string::npos && from != std::string::npos);
    const std::string text = printed.substr(from + 2, in - from - 2);
    bool known = false;
    for (int n = 1; n < 100; ++n) known |= fuzz::known_condition(n) && text == condition_text(n);
    FUZZ_CHECK(known, "a failure report without a condition's text", fuzz::shown(text));
  }
  const bool complete =
      status == 0 && printed.find("\r\n" + std::string(kClosingLine) + "\r\n") != std::string::npos;

  // What the run changed: only its own temporaries and the work files directly, pages by
  // renames of its temporaries. A file of the input that looks like a temporary is left alone.
  std::set<std::string> temporaries;                      // made by this run
  std::map<std::string, int> published;                   // directory => pages published there
  std::vector<std::string> pages_made;                    // in the order of publishing
  std::set<std::pair<std::string, std::string>> swapped;  // temporary and page exchanged, and
                                                          // not yet put back
  std::set<std::string> leftovers;  // temporaries and backups of an earlier run, tidied
  std::set<std::string> backups;    // second names of earlier pages, made by this run
  using Kind = MemoryDisk::Change::Kind;
  for (const MemoryDisk::Change& c : disk.changes()) {
    const std::string change = c.line();
    const bool two =
        c.kind == Kind::rename || c.kind == Kind::exchange || c.kind == Kind::hard_link;
    const auto backup = two ? page_and_backup(c.path, c.to) : std::nullopt;
    const auto put_back = two ? page_and_backup(c.to, c.path) : std::nullopt;
    if ((c.kind == Kind::create || c.kind == Kind::link) && is_temporary(c.path)) {
      // A lock file may be made again in one run: after a try that gave up removed it, or where
      // its name no longer named the file the run had locked.
      FUZZ_CHECK(temporaries.insert(c.path).second || is_lock_file(c.path),
                 "a temporary made twice", change);
    } else if (c.kind == Kind::create || c.kind == Kind::truncate) {
      FUZZ_CHECK(is_work_file(c.path), "a file written in place", change);
    } else if (c.kind == Kind::hard_link || (c.kind == Kind::rename && backup)) {
      // "hard-link PAGE BACKUP", or a page renamed to its backup on a disk without hard links.
      FUZZ_CHECK(backup && backups.insert(backup->second).second,
                 "a hard link that is no backup, or a backup made twice", change);
    } else if (c.kind == Kind::unlink && temporaries.count(c.path) == 0 &&
               backups.count(c.path) == 0 &&
               (staged_names::is_temporary(base_name(c.path)) ||
                staged_names::backup_page(base_name(c.path)))) {
      leftovers.insert(c.path);  // what an ended run left beside the pages goes
    } else if (c.kind == Kind::unlink) {
      FUZZ_CHECK(
          temporaries.count(c.path) != 0 || backups.count(c.path) != 0 || is_work_file(c.path),
          "a file removed", change);
    } else if (c.kind == Kind::rename && put_back) {
      // "rename BACKUP PAGE": the earlier page back in its place, over a page of this run's,
      // or put back by the tidying of what an ended run left.
      const auto& [page, from] = *put_back;
      if (backups.erase(from) == 0) {
        leftovers.insert(from);
        leftovers.insert(page);
        continue;
      }
      const auto made = std::find(pages_made.begin(), pages_made.end(), page);
      if (made != pages_made.end()) {
        --published[dir_name(page)];
        pages_made.erase(made);
      }
    } else if (c.kind == Kind::rename || c.kind == Kind::exchange) {
      // "rename FROM TO" or "exchange FROM TO", FROM a temporary ending in ".tmp": a page put in
      // place. A second exchange of the same pair, or a rename of the page back to its
      // temporary, puts the earlier page back after a failed publish.
      const bool from_temporary = c.path.ends_with(".tmp");
      if (c.kind == Kind::rename && !from_temporary && temporaries.count(c.to) != 0) {
        --published[dir_name(c.path)];
        pages_made.erase(std::find(pages_made.begin(), pages_made.end(), c.path));
        continue;
      }
      FUZZ_CHECK(from_temporary && temporaries.count(c.path) != 0,
                 "a rename of anything but a temporary of the run", change);
      const std::string& page = c.to;
      if (c.kind == Kind::exchange && !swapped.insert({c.path, c.to}).second) {
        swapped.erase({c.path, c.to});
        --published[dir_name(page)];
        pages_made.erase(std::find(pages_made.begin(), pages_made.end(), page));
        continue;
      }
      ++published[dir_name(page)];
      pages_made.push_back(page);
    }
  }
  // A temporary swapped with its page and not swapped back holds the earlier page: it stays when
  // the swap back failed.
  const auto holds_earlier_page = [&](const std::string& temporary) {
    const auto at = swapped.lower_bound({temporary, std::string()});
    return faults.rename && at != swapped.end() && at->first == temporary;
  };
  for (const std::string& temporary : temporaries) {
    FUZZ_CHECK((is_lock_file(temporary) ? faults.lock : faults.unlink) ||
                   holds_earlier_page(temporary) || !disk.exists(temporary),
               "a temporary or a lock file remains after the run", temporary);
  }
  for (const std::string& backup : backups) {
    FUZZ_CHECK(faults.unlink || faults.rename || !disk.exists(backup),
               "a backup remains after the run", backup);
  }

  std::size_t pages = 0;
  for (const auto& [dir, count] : published) pages += static_cast<std::size_t>(count);
  FUZZ_CHECK(faults.rename || pages == 0 || pages >= 3, "a news set published in part",
             std::to_string(pages));
  if (complete) {
    FUZZ_CHECK(pages >= 3, "a complete run without its news set");
    for (const std::string& name : disk.names(kBoard)) {
      FUZZ_CHECK(!is_work_file(std::string(kBoard) + "/" + name),
                 "a work file after a complete run", name);
    }
    check_pages(disk, pages_made, items, rule_line, file_name);
  }
  if (pages == 0) {
    // Nothing published: every file other than the work files is as it was.
    const std::map<std::string, std::string> after = snapshot(disk);
    for (const auto& [path, content] : before) {
      if (is_work_file(path) || leftovers.count(path) != 0) continue;
      const auto it = after.find(path);
      FUZZ_CHECK(it != after.end() && it->second == content, "a file changed without a page", path);
    }
  }
  return 0;
}
