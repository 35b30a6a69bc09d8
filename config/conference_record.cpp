#include "config/conference_record.h"
#include "run/run_state.h"
namespace bultex {
void parse_conference_record(RunState& st) { st.at(11110); st.stop_flag = true; }
}  // namespace bultex
