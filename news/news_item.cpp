#include "news/news_item.h"

#include "items/item_name.h"
#include "run/number.h"
#include "run/run_state.h"

namespace bultex {

const Text kDoubleRule(68, '\xCD');

namespace {

constexpr std::size_t kPlain = 0;

// Blanks that put "Rcvd:" under "Sent:" when slot 12 holds the sender's visible width. A width
// beyond 31 leaves no pad at all.
Text sender_pad(const Text& width_slot) {
  const double pad = 31.0 - leading_number(width_slot);
  if (pad <= -0.5) return Text();
  return blanks(round_to_int(pad));
}

// The item number less one, as the trailer announces it: 11 for item 00012.
Text remaining_count(const Text& item_number) {
  return trim(number_text(leading_number(item_number) - 1));
}

// The header block and greeting of one item in every flavour.
struct ItemHeader {
  Text number;      // the item number, from the list line
  Text stamp_date;  // item line 1
  Text stamp_time;  // item line 2
  Text subject;     // item line 3
};

// The lines an item's header and trailer are built in, kept from item to item for their storage.
// Every flavour gets the same lines, so each is built once, where the first page to take it is
// written: a line too long to build fails on the statement that writes it. The first page takes
// them line by line as they are built; the others take the same bytes as blocks, one for each
// statement, in the same order. The lines made of slots and display codes alone (From, To, the
// rule, Dear) are the same for every item and are built on the first.
struct ItemLines {
  bool fixed_built = false;  // from, to, rule, dear and the greeting hold the first item's build
  Text sent;
  Text from;
  Text to;
  Text re;
  Text rule;
  Text dear;
  Text trailer;
  std::string stamp;     // the display code and the Sent line
  std::string address;   // From, To, Re and the blank line after them
  std::string greeting;  // the rule and its blank line (not in the plain flavour), Dear, a blank
  std::string closing;   // the trailer
};

void add_line(std::string& block, std::string_view line) {
  block.append(line);
  block.append("\r\n");
}

void write_headers(RunState& st, const ItemHeader& h, ItemLines& l) {
  Files& files = st.files;
  const auto& slot = st.record.slots;
  const DisplayCodes& c = st.codes;
  TextFile& plain = st.news[kPlain];

  st.at(12550);
  files.write_line(plain, c.VN);
  join_into(l.sent, {slot[6], "Msg #: ", h.number, slot[8],
                     "                          Sent: ", h.stamp_date, " ", h.stamp_time, c.C0});
  files.write_line(plain, l.sent);
  st.at(12560);
  if (!l.fixed_built) {
    const Text pad = sender_pad(slot[12]);
    join_into(l.from,
              {slot[7], "From : ", c.FS, " ", c.LS, pad, slot[9], "Rcvd: ", c.DT, " ", c.TM, c.C0});
  }
  files.write_line(plain, l.from);
  if (!l.fixed_built) join_into(l.to, {slot[8], "  To : ", c.FN, " ", c.LN, c.C0});
  files.write_line(plain, l.to);
  join_into(l.re, {slot[11], "  Re : ", h.subject, c.C0});
  files.write_line(plain, l.re);
  files.write_line(plain, "");
  if (!l.fixed_built) join_into(l.dear, {"Dear ", slot[10], c.FN, ",", c.C0});
  files.write_line(plain, l.dear);
  files.write_line(plain, "");

  l.stamp.clear();
  add_line(l.stamp, c.VN);
  add_line(l.stamp, l.sent);
  l.address.clear();
  for (const Text* line : {&l.from, &l.to, &l.re}) add_line(l.address, *line);
  add_line(l.address, "");
  for (std::size_t f = kPlain + 1; f < st.news.size(); ++f) {
    TextFile& news = st.news[f];
    st.at(12550);
    files.write_bytes(news, l.stamp);
    st.at(12560);
    files.write_bytes(news, l.address);
    if (f == kPlain + 1 && !l.fixed_built) {
      join_into(l.rule, {slot[9], kDoubleRule, c.C0});
      l.greeting.clear();
      add_line(l.greeting, l.rule);
      add_line(l.greeting, "");
      add_line(l.greeting, l.dear);
      add_line(l.greeting, "");
    }
    files.write_bytes(news, l.greeting);
  }
  l.fixed_built = true;
}

// The body, line by line and unchanged, into every flavour. A stretch of ordinary lines is the
// same bytes in and out, so it goes across whole; a line with any other byte takes the line rules.
void copy_body(RunState& st, TextFile& item) {
  for (;;) {
    st.at(12580);
    if (st.files.at_end(item)) break;
    const std::string_view plain = st.files.read_plain_lines(item);
    if (!plain.empty()) {
      for (TextFile& news : st.news) st.files.write_bytes(news, plain);
    } else {
      st.line = st.files.read_line(item);
      for (TextFile& news : st.news) st.files.write_line(news, st.line);
    }
    st.console.tick();
  }
}

void write_trailers(RunState& st, const Text& item_number, ItemLines& l) {
  const auto& slot = st.record.slots;
  const DisplayCodes& c = st.codes;
  join_into(l.trailer,
            {slot[9], "  -=End of This News Item - ", slot[5], remaining_count(item_number),
             " More News Items - ", slot[9], "  [A] to Abort News=-", c.C0});
  l.closing.clear();
  add_line(l.closing, "");
  add_line(l.closing, l.trailer);
  add_line(l.closing, c.PB);
  for (TextFile& news : st.news) {
    st.at(12590);
    st.files.write_bytes(news, l.closing);
  }
}

}  // namespace

void render_items(RunState& st) {
  Files& files = st.files;
  ItemLines lines;
  for (;;) {
    st.at(12520);  // the end test belongs to the line that reads the next list line
    if (files.at_end(st.sorted_list)) break;
    const Text list_line = files.read_line(st.sorted_list);
    ItemHeader header;
    header.number = mid(list_line, item_name::kNumberColumn, item_name::kNumberWidth);
    st.console.print_text(kProcessingItem);
    st.console.print_text(list_line);
    st.console.print_line(kProcessingEnd);
    TextFile item = files.open_read(list_line);

    st.at(12540);
    header.stamp_date = files.read_line(item);
    header.stamp_time = files.read_line(item);
    header.subject = files.read_line(item);
    write_headers(st, header, lines);
    copy_body(st, item);

    st.at(12590);
    files.close(item);
    write_trailers(st, header.number, lines);
  }

  st.at(12590);
  files.close(st.sorted_list);
  st.console.flush();
  for (TextFile& news : st.news) files.close(news);
}

}  // namespace bultex
