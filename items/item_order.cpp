#include "items/item_order.h"
#include "run/run_state.h"
namespace bultex {
void sort_by_item_number(std::vector<std::string>&) {}
void order_items(RunState& st) { st.at(12000); }
}  // namespace bultex
