#include "config/config_lookup.h"
#include "run/run_state.h"
namespace bultex {
void check_config_exists(RunState& st) { st.at(10200); st.stop_flag = false; }
void find_conference_line(RunState& st) { st.at(11000); st.stop_flag = false; }
}  // namespace bultex
