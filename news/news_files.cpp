#include "news/news_files.h"

#include "run/lock_wait.h"
#include "run/run_state.h"

namespace bultex {

void open_news_set(RunState& st) {
  st.at(12500);
  Console& out = st.console;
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
