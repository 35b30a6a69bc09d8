// The news file set: the plain, G and C flavours of a conference, opened with their preamble.
#pragma once

#include <string_view>

namespace bultex {

struct RunState;

// The console's piece before the name of each page made (the name may be on the next line).
constexpr std::string_view kCreatingPage = "Creating a new ";

// Opens the sorted match list and the three news files (as temporaries, so that the pages of the
// earlier run stay as they are until the new ones are complete), writes the preambles.
void open_news_set(RunState& st);

// Puts the three closed news files in place together, once every item is in all three and all
// three are on disk: the set is all new or, when one cannot be placed, all as it was. Takes the
// publication lock of the news directory first (waiting, with the waiting line, while another
// run publishes there); finish_generation lets it go after the RIP page.
void publish_news_set(RunState& st);

}  // namespace bultex
