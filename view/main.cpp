// Process entry of the viewer: the command line, the real disk, one view, its exit status.
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "run/break_flag.h"
#include "run/dos/posix_disk.h"
#include "run/process_start.h"
#include "view/cells.h"
#include "view/grid.h"
#include "view/pause_key.h"
#include "view/viewer.h"

namespace {

constexpr std::string_view kUsageText =
    "usage: bultex-view [OPTION...] CONFERENCE\n"
    "       bultex-view [OPTION...] [--page] PAGE...\n"
    "Shows a conference's news page (or page files) as a caller sees it: code page 437 as\n"
    "UTF-8, the display codes expanded, colours on a terminal.\n"
    "  --flavour plain|G|C|R  which page of the conference (default C)\n"
    "  --page                 the arguments are page files, digits or not\n"
    "  --lead-in X            the display codes' lead-in (one byte, or '' for none)\n"
    "  --caller \"FIRST LAST\"  the caller's names     --date \"YYYY-MM-DD HH:MM\"  DT and TM\n"
    "  --colour=always|never|auto, --plain          --html  one HTML page\n"
    "  --pause                a real pause at each \"-- more --\" on a terminal\n"
    "See bultex-view(1).\n";

// Goes on after a short write with the bytes that remain. Any failure but EINTR ends it silently,
// so callers cannot tell whether everything was written.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bultex::Stamp now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0: December 2026 is held as 126 and 11, and becomes
  // 2026 and 12.
  return bultex::Stamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min};
}

int run(const bultex::ViewOptions& options) {
  // A pause needs a terminal on both sides, one to read the key from and one to show the prompt
  // on. HTML output rules it out.
  const bool can_pause = options.pause && !options.html && isatty(0) == 1 && isatty(1) == 1;
  // Where the terminal is put in raw mode for the pause, a break or a stop is taken where the
  // terminal can be put back first.
  if (can_pause) bultex::install_break_handler();

  const bultex::DriveMap drives = bultex::DriveMap::from_environment();
  bultex::PosixDisk disk(drives.defined_roots());
  bultex::Files files(disk, drives);

  bultex::ViewEnvironment env;
  env.out_fd = 1;
  env.out_is_terminal = isatty(1) == 1;
  const char* no_color = std::getenv("NO_COLOR");
  // NO_COLOR counts only when it is set and not empty; "NO_COLOR=" leaves the flag false.
  env.no_color = no_color != nullptr && *no_color != '\0';
  env.pause = can_pause ? bultex::wait_at_more : nullptr;
  env.now = now();

  try {
    const bultex::ViewResult result = bultex::view(options, files, env);
    // A message may quote what a board's files hold (a Drive/Path, a FileName, a word of the
    // code table): shown as text cells, so that no byte of theirs drives the terminal.
    std::string_view errors = result.errors;
    // Split at line ends first, since text_cells would turn an LF into a glyph. "a\nb" gives two
    // lines, each with the program's name before it; a last line without LF is taken whole, and a
    // final LF adds no blank line.
    while (!errors.empty()) {
      const std::size_t end = errors.find('\n');
      write_all(2, "bultex-view: " + bultex::text_cells(errors.substr(0, end)).joined + "\n");
      errors.remove_prefix(end == std::string_view::npos ? errors.size() : end + 1);
    }
    return result.status;
  } catch (const bultex::OutputLost& lost) {
    // Goes on to the return at the end, so lost output ends with kCannotFind.
    write_all(2, std::string("bultex-view: standard output: ") + std::strerror(lost.error) + "\n");
  } catch (const bultex::BreakRequest&) {
    // The shell's convention for an interrupted program: 128 plus SIGINT's number, 2.
    return 130;
  } catch (const bultex::StopSignal& stop) {
    bultex::end_by_signal(stop.number);
  }
  return bultex::kCannotFind;
}

}  // namespace

int main(int argc, char** argv) {
  // Done before the arguments are read or a file is opened, so a failure here ends the program
  // with nothing else begun.
  if (const int err = bultex::start_process(); err != 0) {
    write_all(2, std::string("bultex-view: cannot give up the rights of a privileged start: ") +
                     std::strerror(err) + "\n");
    return bultex::kCannotFind;
  }
  try {
    // The views point into argv, whose strings last as long as the process; argv[0], the program's
    // name, is left out.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bultex::ReadOptions read = bultex::read_view_options(args);
    // Tested before help and version, so a faulty command line gets its message and the usage on
    // standard error, whatever else was asked.
    if (!read.error.empty()) {
      write_all(2, "bultex-view: " + read.error + "\n");
      write_all(2, kUsageText);
      return bultex::kUsage;
    }
    if (read.options.help) {
      write_all(1, kUsageText);
      return 0;
    }
    if (read.options.version) {
      write_all(1, "bultex-view " BULTEX_VERSION "\n");
      return 0;
    }
    return run(read.options);
  } catch (const std::bad_alloc&) {
    // Also reached from run, whose own handlers do not catch bad_alloc.
    write_all(2, "bultex-view: out of memory\n");
    return bultex::kCannotFind;
  }
}
