#include "items/item_search.h"

#include "items/item_name.h"
#include "run/number.h"
#include "run/run_state.h"

namespace bultex {

void find_items(RunState& st) {
  st.at(10100);
  st.stop_flag = false;
  st.item_count = 0;
  st.match_list = st.files.open_write("MATCH.$$$");

  Text name = st.files.find_first(join({item_name::kPattern, st.conference_code}));
  if (name.empty()) {
    // The match list stays open, and empty, to the end of the run.
    st.console.print_line("NO FILES FOUND FOR THE SPECIFIED CONFERENCE");
    st.stop_flag = true;
    return;
  }
  // The wildcard also matches shorter names (MSG12.001): only the full form is an item file.
  while (!name.empty()) {
    st.at(10100);
    if (name.size() == item_name::kLength) {
      increment(st.item_count);
      st.files.write_line(st.match_list, name);
    } else {
      st.console.print_text(name);
      st.console.print_line(" ignored!  Use: MSG#####.### for news items!");
    }
    name = st.files.find_next();
  }
  if (st.item_count == 0) st.stop_flag = true;
  st.files.close(st.match_list);
}

}  // namespace bultex
