// The news file set: the plain, G and C flavours of a conference, opened with their preamble.
#pragma once

namespace bultex {

struct RunState;

// Opens the sorted match list and the three news files (as temporaries published when the items
// are complete), writes the preambles.
void open_news_set(RunState& st);

}  // namespace bultex
