#include "news/rip_flavour.h"

#include "run/run_state.h"

namespace bultex {

namespace {

// Closes the source but leaves the target open, so a second call goes on where the first stopped.
void append_file(Files& files, Console& console, TextFile& from, TextFile& to) {
  std::string block;
  while (files.read_block(from, block)) {
    files.write_bytes(to, block);
    console.tick();
  }
  files.close(from);
}

// The lead-in file, then the C flavour of the MAIN conference, as one page for RIP terminals.
void build_rip_flavour(RunState& st) {
  Files& files = st.files;
  const Text& dir = st.record.drive_path;
  st.console.print_line(join({kCreatingRipPage, dir, "MAINR.NWS"}));

  std::optional<TextFile> main_c = files.try_open_read(join({dir, "MAINC.NWS"}));
  if (!main_c) {
    st.console.print_line(kNoMainC);
    return;
  }
  TextFile lead_in = files.open_read("HEADR.RIP");
  TextFile rip = files.open_staged(join({dir, "MAINR.NWS"}));
  append_file(files, st.console, lead_in, rip);
  append_file(files, st.console, *main_c, rip);
  st.console.flush();
  files.close(rip);
  files.publish(rip);
}

}  // namespace

void finish_generation(RunState& st) {
  st.at(12590);
  Console& out = st.console;
  out.print_line();
  if (st.files.find_first("HEADR.RIP").empty()) {
    out.print_line(kNoLeadIn);
  } else {
    build_rip_flavour(st);
  }
  st.files.end_publication();  // the set and the RIP page made from it are in place

  out.print_line();
  out.print_line();
  out.print_line(kClosingLine);
  out.print_line();
  out.print_line("BULTEX is brought to you by:");
  out.print_line(repeat(27, '-'));
  out.print_line("Lantern Hollow BBS - news pages for every conference");
  out.print_line("Sysop: the Lantern Hollow crew");
  out.print_line("Nodes 1 and 2, open around the clock");
  out.print_line("Somewhere in the hollow, behind the old mill");
}

}  // namespace bultex
