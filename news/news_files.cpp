#include "news/news_files.h"

#include <array>
#include <string>

#include "run/lock_wait.h"
#include "run/run_state.h"

namespace bultex {

namespace {

// The set's pages and the RIP page, by the names the run gives them.
std::array<std::string, 4> set_and_rip(const ConferenceRecord& rec) {
  return {join({rec.drive_path, rec.file_name, ".NWS"}),
          join({rec.drive_path, rec.file_name, "G.NWS"}),
          join({rec.drive_path, rec.file_name, "C.NWS"}), join({rec.drive_path, "MAINR.NWS"})};
}

}  // namespace

void open_news_set(RunState& st) {
  st.at(12500);
  Console& out = st.console;
  // A page that is a link to nothing may be a run's that ended while the page it leads to was
  // renamed to its backup (on a file system without exchange or hard links): under the
  // publication locks the backup is put back first, wherever the link leads.
  const std::array<std::string, 4> pages = set_and_rip(st.record);
  if (st.files.page_link_dangles(pages)) {
    take_lock(out, [&](bool wait) { return st.files.lock_publication(pages, wait); });
    st.files.put_back_pages();
    st.files.end_publication();
  }
  out.print_line("opening news work file ...");
  st.sorted_list = st.files.open_read("MATCH.@@@");
  out.print_line();

  const ConferenceRecord& rec = st.record;
  const char* const suffixes[3] = {".NWS", "G.NWS", "C.NWS"};
  for (std::size_t f = 0; f < 3; ++f) {
    st.at(12500);
    const Text name = join({rec.drive_path, rec.file_name, suffixes[f]});
    out.print_text(kCreatingPage);
    out.print_line(name);
    if (f == 2) out.print_line();
    st.news[f] = st.files.open_staged(name);
  }

  const DisplayCodes& c = st.codes;
  const Text greeting = join({rec.slots[10], c.FN, c.C0, ", please read the following messages!"});
  for (TextFile& file : st.news) {
    st.at(12500);
    st.files.write_line(file, join({c.CS, c.VN}));
    st.files.write_line(file, greeting);
    st.files.write_line(file, "");
    st.files.write_line(file, c.PB);
  }
}

void publish_news_set(RunState& st) {
  // No line label of its own: a failure here is reported at 12590, where the pages were closed
  // (render_items). Runs from other working directories may publish into the same directories
  // (the news directory, or where its pages' links lead): one at a time, from this set to the RIP
  // page made from it.
  const ConferenceRecord& rec = st.record;
  const std::string pages[] = {
      join({rec.drive_path, rec.file_name, ".NWS"}), join({rec.drive_path, rec.file_name, "G.NWS"}),
      join({rec.drive_path, rec.file_name, "C.NWS"}), join({rec.drive_path, "MAINR.NWS"})};
  take_lock(st.console, [&](bool wait) { return st.files.lock_publication(pages, wait); });
  st.files.publish(st.news);
}

}  // namespace bultex
