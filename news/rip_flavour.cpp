#include "news/rip_flavour.h"
#include "run/run_state.h"
namespace bultex {
void finish_generation(RunState& st) { st.at(12590); }
}  // namespace bultex
