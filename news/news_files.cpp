#include "news/news_files.h"
#include "run/run_state.h"
namespace bultex {
void open_news_set(RunState& st) { st.at(12500); }
}  // namespace bultex
