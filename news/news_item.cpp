#include "news/news_item.h"
#include "run/run_state.h"
namespace bultex {
void render_items(RunState& st) { st.at(12520); }
}  // namespace bultex
