#include "items/item_search.h"
#include "run/run_state.h"
namespace bultex {
void find_items(RunState& st) { st.at(10100); st.stop_flag = true; }
}  // namespace bultex
