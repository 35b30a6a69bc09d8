#include "config/config_lookup.h"

#include "run/run_state.h"

namespace bultex {

void check_config_exists(RunState& st) {
  st.at(10200);
  st.stop_flag = false;
  if (st.files.find_first("BULTEX.CFG").empty()) {
    st.console.print_line("SORRY, BULTEX.CFG DOES NOT EXIST");
    st.stop_flag = true;
  }
}

void find_conference_line(RunState& st) {
  st.at(11000);
  st.stop_flag = false;
  st.config_file = st.files.open_read("BULTEX.CFG");
  while (!st.files.at_end(st.config_file)) {
    st.at(11000);
    st.line = st.files.read_line(st.config_file);
    if (left(st.line, 1) == ";") continue;  // a comment line
    // The code has three characters, so a code found within the first three begins the line.
    if (find(left(st.line, 3), st.conference_code) > 0) {
      st.stop_flag = true;
      return;
    }
  }
}

}  // namespace bultex
