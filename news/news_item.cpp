#include "news/news_item.h"

#include "run/number.h"
#include "run/run_state.h"

namespace bultex {

namespace {

constexpr std::size_t kPlain = 0;
const Text kDoubleRule(68, '\xCD');  // the PC character set's double horizontal line

// Blanks that put "Rcvd:" under "Sent:" when slot 12 holds the sender's visible width. A width
// beyond 31 leaves no pad at all.
Text sender_pad(const Text& width_slot) {
  const double pad = 31.0 - leading_number(width_slot);
  if (pad <= -0.5) return Text();
  return blanks(round_to_int(pad));
}

// The item number less one, as the trailer announces it: 11 for item 00012.
Text remaining_count(const Text& item_number) {
  return trim_left(trim_right(number_text(leading_number(item_number) - 1)));
}

}  // namespace

void render_items(RunState& st) {
  Files& files = st.files;
  const ConferenceRecord& rec = st.record;
  const auto& slot = rec.slots;
  const DisplayCodes& c = st.codes;

  for (;;) {
    st.at(12520);  // the end test belongs to the line that reads the next list line
    if (files.at_end(st.sorted_list)) break;
    const Text list_line = files.read_line(st.sorted_list);
    const Text item_number = mid(list_line, 4, 5);
    st.console.print_text("Processing ");
    st.console.print_text(list_line);
    st.console.print_line(" ...");
    TextFile item = files.open_read(list_line, true);

    st.at(12540);
    const Text stamp_date = files.read_line(item);
    const Text stamp_time = files.read_line(item);
    const Text subject = files.read_line(item);

    Text pad;
    for (std::size_t f = 0; f < st.news.size(); ++f) {
      TextFile& news = st.news[f];
      st.at(12550);
      files.write_line(news, c.VN);
      files.write_line(
          news, join({slot[6], "Msg #: ", item_number, slot[8],
                      "                          Sent: ", stamp_date, " ", stamp_time, c.C0}));
      st.at(12560);
      if (f == kPlain) pad = sender_pad(slot[12]);
      files.write_line(news, join({slot[7], "From : ", c.FS, " ", c.LS, pad, slot[9],
                                   "Rcvd: ", c.DT, " ", c.TM, c.C0}));
      files.write_line(news, join({slot[8], "  To : ", c.FN, " ", c.LN, c.C0}));
      files.write_line(news, join({slot[11], "  Re : ", subject, c.C0}));
      files.write_line(news, "");
      if (f != kPlain) {
        files.write_line(news, join({slot[9], kDoubleRule, c.C0}));
        files.write_line(news, "");
      }
      files.write_line(news, join({"Dear ", slot[10], c.FN, ",", c.C0}));
      files.write_line(news, "");
    }

    for (;;) {
      st.at(12580);
      if (files.at_end(item)) break;
      st.line = files.read_line(item);
      for (TextFile& news : st.news) files.write_line(news, st.line);
      st.console.tick();
    }

    st.at(12590);
    files.close(item);
    const Text trailer =
        join({slot[9], "  -=End of This News Item - ", slot[5], remaining_count(item_number),
              " More News Items - ", slot[9], "  [A] to Abort News=-", c.C0});
    for (TextFile& news : st.news) {
      st.at(12590);
      files.write_line(news, "");
      files.write_line(news, trailer);
      files.write_line(news, c.PB);
    }
  }

  // The pages are published only once every item is in all three and all three are on disk.
  st.at(12590);
  files.close(st.sorted_list);
  st.console.flush();
  for (TextFile& news : st.news) files.close(news);
  files.publish(st.news);
}

}  // namespace bultex
