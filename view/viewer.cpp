/*
 * Carries one view from parsed options to the shown text, the error lines and an exit status.
 * view() makes a Viewer for a single run(), which takes on the board owner's identity, applies the
 * sysop's code table, fixes the caller and date texts, turns the arguments into page jobs and
 * shows these in order. The pages share one grid, code table and set of expansions, while each
 * page has a renderer of its own. A refusal before the grid exists ends the run; one on a single
 * page is recorded and the next page still follows.
 */
#include "view/viewer.h"

#include <memory>

#include "run/failure.h"
#include "view/html_grid.h"
#include "view/page_renderer.h"
#include "view/rip_text.h"
#include "view/terminal_grid.h"

namespace bultex {

namespace {

// Keeps the last two decimal digits: 7 gives "07" and 2026 gives "26". A negative n would yield
// characters below '0'.
std::string two_digits(int n) {
  return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// What a condition met on a name means to the sysop.
std::string trouble(std::string_view name, int condition) {
  std::string out = std::string(name) + ": ";
  // The size test must come first, since name[1] is read right after it. C:\PAGES\FARC.NWS leads
  // to BULTEX_DRIVE_C.
  const bool drive = name.size() >= 2 && name[1] == ':' && is_letter(name[0]);
  const std::string variable =
      drive ? std::string("BULTEX_DRIVE_") + upper_byte(name[0]) : std::string("BULTEX_DRIVE_X");
  switch (condition) {
    case kFileNotFound:
      return out + "no such file";
    case kPathNotFound:
      return out + "no such directory on the way (Path not found)";
    case kDeviceUnavailable:
      return out + "the drive letter's variable " + variable + " is not set (Device unavailable)";
    case kDiskNotReady:
      return out + variable + " names no directory (Disk not ready)";
    case kPathFileAccessError:
      return out +
             "not a file that can be read here: a directory, a device, a file this user may not "
             "read, or a link the board's rules refuse (Path/File access error)";
    default:
      return out + condition_text(condition);
  }
}

// The bytes of a file, whole.
std::string read_whole(Files& files, TextFile& file) {
  std::string all;
  // An empty block marks the end of the file. Each block is copied into all before the next one is
  // asked for.
  for (std::string_view b = files.read_raw(file); !b.empty(); b = files.read_raw(file)) all += b;
  files.close(file);
  return all;
}

// One page to show: its name, and for the R flavour MAIN's C page beside it.
struct PageJob {
  std::string name;
  // Its presence alone sends show() down the path that reads both pages whole.
  std::optional<std::string> c_page;
  std::string missing;  // said before the name when the page does not exist
};

// Options, files, environment and result are held by reference and must outlive the object.
class Viewer {
 public:
  Viewer(const ViewOptions& o, Files& files, const ViewEnvironment& env, ViewResult& result)
      : o_(o), files_(files), env_(env), result_(result), table_(CodeTable::built_in()) {}

  void run();

 private:
  // The first refusal settles the status, while later ones only add their lines.
  void refuse(const Refusal& r) {
    result_.errors += r.message + "\n";
    if (result_.status == 0) result_.status = r.status;
  }
  void prepare_expansions();
  std::unique_ptr<Grid> make_grid(const std::vector<PageJob>& jobs);
  // Shows one page; false when the reader stopped at a pause.
  bool show(const PageJob& job, bool titled, std::optional<char> lead_in);

  const ViewOptions& o_;
  Files& files_;
  const ViewEnvironment& env_;
  ViewResult& result_;
  CodeTable table_;
  Expansions expansions_;
  std::unique_ptr<Grid> grid_;
  bool shown_any_ = false;
};

void Viewer::prepare_expansions() {
  expansions_.caller_first = text_cells(o_.caller_first);
  expansions_.caller_last = text_cells(o_.caller_last);
  // One stamp serves both texts, so date and time agree: 24 December 2026, 21:30 gives 12-24-26
  // and 21:30.
  const Stamp s = o_.date ? *o_.date : env_.now;
  expansions_.date =
      text_cells(two_digits(s.month) + "-" + two_digits(s.day) + "-" + two_digits(s.year % 100));
  expansions_.time = text_cells(two_digits(s.hour) + ":" + two_digits(s.minute));
}

std::unique_ptr<Grid> Viewer::make_grid(const std::vector<PageJob>& jobs) {
  if (o_.html) {
    std::string title = "bultex-view:";
    for (const PageJob& job : jobs) title += " " + job.name;
    return std::make_unique<HtmlGrid>(env_.out_fd, o_.colour != ColourWhen::never, title);
  }
  // Automatic colour needs a terminal and no NO_COLOR; "always" overrides both. HTML output above
  // heeds neither and drops colour only for "never".
  const bool colours = o_.colour == ColourWhen::always || (o_.colour == ColourWhen::automatic &&
                                                           env_.out_is_terminal && !env_.no_color);
  return std::make_unique<TerminalGrid>(env_.out_fd, colours, o_.pause ? env_.pause : nullptr);
}

bool Viewer::show(const PageJob& job, bool titled, std::optional<char> lead_in) {
  // Moves on to the C page before that is opened, so a condition there is reported under its name
  // and not the RIP page's.
  std::string_view reading = job.name;  // what is being read, for a report
  bool begun = false;
  try {
    std::optional<TextFile> file = files_.try_open_read(job.name);
    // A missing page returns true, because false would end the whole run.
    if (!file) {
      refuse(Refusal{kCannotFind, job.missing + trouble(job.name, kFileNotFound)});
      return true;
    }
    PageRenderer renderer(lead_in, table_, expansions_, *grid_);
    // Where the text starts depends on both pages, so they are read before begin_page; a condition
    // in either read then leaves no page begun. Without a C page, rip_text_start gets an empty
    // optional.
    if (job.c_page) {
      const std::string rip = read_whole(files_, *file);
      reading = *job.c_page;
      std::optional<std::string> c_page;
      if (std::optional<TextFile> c = files_.try_open_read(*job.c_page)) {
        c_page = read_whole(files_, *c);
      }
      grid_->begin_page(job.name, titled);
      begun = shown_any_ = true;
      renderer.feed(std::string_view(rip).substr(rip_text_start(rip, c_page)));
    } else {
      grid_->begin_page(job.name, titled);
      begun = shown_any_ = true;
      // A stop at a pause ends the loop before another block is fed.
      for (std::string_view b = files_.read_raw(*file); !b.empty() && !renderer.stopped();
           b = files_.read_raw(*file)) {
        renderer.feed(b);
      }
      files_.close(*file);
    }
    renderer.finish();
    grid_->end_page();
    return !renderer.stopped();
  } catch (const Condition& c) {
    refuse(Refusal{kCannotFind, trouble(reading, c.number)});
    // Only a page that was begun is ended here, which keeps the grid's calls paired.
    if (begun) grid_->end_page();
    return true;
  }
}

void Viewer::run() {
  // Must precede the first file access, so that the code table, BULTEX.CFG and the pages are
  // opened as the board's user.
  try {
    files_.act_as_board_owner();
  } catch (const Condition& c) {
    return refuse(Refusal{kCannotFind, std::string("cannot act as the board's user, as a run "
                                                   "started as root does: ") +
                                           condition_text(c.number)});
  }
  if (std::optional<Refusal> r = load_code_table(files_, table_)) return refuse(*r);
  prepare_expansions();

  std::vector<PageJob> jobs;
  std::optional<char> lead_in;
  // An absent option leaves the choice to BULTEX.CFG below, an empty one means no lead-in at all,
  // and otherwise the first byte counts. Later tests therefore look at o_.lead_in, since an empty
  // lead_in cannot tell the first two cases apart.
  if (o_.lead_in) lead_in = o_.lead_in->empty() ? std::nullopt : std::optional((*o_.lead_in)[0]);
  try {
    if (const std::optional<std::string> code = conference_code(o_)) {
      ConferencePage found = find_conference_page(files_, *code, o_.flavour);
      if (found.refusal) return refuse(*found.refusal);
      if (!o_.lead_in) lead_in = found.lead_in;
      jobs.push_back(PageJob{found.page, found.c_page,
                             "the pages of conference " + o_.arguments[0] + " are not made yet: "});
    } else {
      // With --lead-in given, BULTEX.CFG is not consulted for page files, so they can be viewed
      // where it does not exist.
      if (!o_.lead_in) {
        const PagesLeadIn l = lead_in_of_pages(files_, o_.arguments);
        if (l.refusal) return refuse(*l.refusal);
        lead_in = l.lead_in;
      }
      for (const std::string& page : o_.arguments) jobs.push_back(PageJob{page, std::nullopt, ""});
    }
  } catch (const Condition& c) {
    return refuse(Refusal{kCannotFind, trouble("BULTEX.CFG", c.number)});
  }

  grid_ = make_grid(jobs);
  const bool titled = jobs.size() > 1;
  for (const PageJob& job : jobs) {
    if (!show(job, titled, lead_in)) break;
  }
  if (shown_any_) grid_->finish();
  if (env_.out_fd < 0) result_.shown = grid_->captured();
}

}  // namespace

std::optional<Refusal> load_code_table(Files& files, CodeTable& table) {
  try {
    std::optional<TextFile> file = files.try_open_read(kCodeTableName);
    if (!file) return std::nullopt;
    int number = 0;
    while (!files.at_end(*file)) {
      const std::string line = files.read_line(*file);
      std::string_view rest = line;
      // A line from read_line may still hold bare LFs, so it is split here: "A\nB\n" gives A and
      // B, and the empty rest after the last LF is not counted as a third line.
      for (;;) {
        const std::size_t lf = rest.find('\n');
        std::string_view piece = rest.substr(0, lf);
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        while (!piece.empty() && piece.front() == '\r') piece.remove_prefix(1);
        // Counts blank lines too, so the number in a refusal matches what an editor shows.
        ++number;
        const std::string wrong = table.apply_line(piece);
        if (!wrong.empty()) {
          files.close(*file);
          return Refusal{kRefused, std::string(kCodeTableName) + " line " + std::to_string(number) +
                                       ": " + wrong};
        }
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
        if (rest.empty()) break;  // the LF ended the last line
      }
    }
    files.close(*file);
  } catch (const Condition& c) {
    return Refusal{kCannotFind, trouble(kCodeTableName, c.number)};
  }
  return std::nullopt;
}

ViewResult view(const ViewOptions& options, Files& files, const ViewEnvironment& env) {
  ViewResult result;
  Viewer(options, files, env, result).run();
  return result;
}

}  // namespace bultex
