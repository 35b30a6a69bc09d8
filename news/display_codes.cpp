#include "news/display_codes.h"
#include "run/run_state.h"
namespace bultex {
void build_display_codes(RunState& st) { st.at(13000); }
}  // namespace bultex
