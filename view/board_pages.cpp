#include "view/board_pages.h"

#include <algorithm>

#include "config/config_lookup.h"
#include "run/dos/dos_name.h"
#include "run/run_state.h"

namespace bultex {

namespace {

std::optional<char> lead_in_of(const ConferenceRecord& record) {
  if (record.lead_in.empty()) return std::nullopt;
  return record.lead_in[0];
}

// What a conference's number is on the command line of a run: the code without its leading
// zeros.
std::string shown_number(std::string_view code) {
  const std::size_t first = code.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(code.substr(first));
}

// A conference whose record the program accepts.
struct Conference {
  std::string code;
  ConferenceRecord record;
};

// Every conference of BULTEX.CFG, each from its first line as a run finds it; those whose
// record a run refuses are left out.
std::vector<Conference> board_conferences(Files& files) {
  std::vector<Conference> out;
  std::vector<std::string> seen;
  Console quiet(-1);  // the record's console lines are a run's, not the viewer's
  RunState st(quiet, files);
  TextFile config = files.open_read("BULTEX.CFG");
  while (!files.at_end(config)) {
    st.line = files.read_line(config);
    if (st.line.starts_with(';') || st.line.size() < 3) continue;
    std::string code = st.line.substr(0, 3);
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
    seen.push_back(code);
    st.conference_code = code;
    parse_conference_record(st);
    if (!st.stop_flag) out.push_back(Conference{std::move(code), st.record});
  }
  files.close(config);
  return out;
}

// The 8.3 form of a name's last component, upper case; empty where it has none.
std::string last_component(std::string_view name) {
  DosName dos;
  std::string form;
  if (parse_dos_name(name, false, dos) != 0 || dos.parts.empty() || dos.ends_in_separator ||
      short_form(dos.parts.back(), true, form) != 0) {
    return {};
  }
  return form;
}

// Whether a page's name is one of the conference's pages.
bool is_page_of(const std::string& page, const ConferenceRecord& record) {
  const std::string base = upper(record.file_name);
  if (base == "MAIN" && page == "MAINR.NWS") return true;
  for (const char* ending : {".NWS", "G.NWS", "C.NWS"}) {
    if (page == base + ending) return true;
  }
  return false;
}

}  // namespace

ConferencePage find_conference_page(Files& files, std::string_view code, Flavour flavour) {
  ConferencePage out;
  const std::string number = shown_number(code);
  Console quiet(-1);  // what a run would print is not the viewer's to show
  RunState st(quiet, files);
  st.conference_code = code;
  check_config_exists(st);
  if (st.stop_flag) {
    out.refusal = Refusal{kCannotFind, "no BULTEX.CFG in the working directory"};
    return out;
  }
  find_conference_line(st);
  files.close(st.config_file);
  if (!st.stop_flag) {
    out.refusal = Refusal{kCannotFind, "conference " + number + " (" + std::string(code) +
                                           ") is not defined in BULTEX.CFG"};
    return out;
  }
  parse_conference_record(st);
  if (st.stop_flag) {
    out.refusal =
        Refusal{kRefused, "BULTEX.CFG has the wrong format for conference " + number + " (" +
                              std::string(code) + "): bultex /C=" + number + " refuses its line"};
    return out;
  }
  const ConferenceRecord& rec = st.record;
  out.lead_in = lead_in_of(rec);
  switch (flavour) {
    case Flavour::plain:
      out.page = join({rec.drive_path, rec.file_name, ".NWS"});
      break;
    case Flavour::g:
      out.page = join({rec.drive_path, rec.file_name, "G.NWS"});
      break;
    case Flavour::c:
      out.page = join({rec.drive_path, rec.file_name, "C.NWS"});
      break;
    case Flavour::r:
      if (upper(rec.file_name) != "MAIN") {
        out.refusal = Refusal{kCannotFind, "conference " + number +
                                               " has no R page: its FileName is " + rec.file_name +
                                               ", and MAINR.NWS is made from MAIN's C page only"};
        return out;
      }
      out.page = join({rec.drive_path, "MAINR.NWS"});
      out.c_page = join({rec.drive_path, "MAINC.NWS"});
      break;
  }
  return out;
}

PagesLeadIn lead_in_of_pages(Files& files, const std::vector<std::string>& pages) {
  PagesLeadIn out;
  const auto refuse = [&](std::string why) {
    out.refusal = Refusal{kRefused, "no lead-in: give --lead-in (" + why + ")"};
    return out;
  };
  if (files.find_first("BULTEX.CFG").empty()) {
    return refuse("no BULTEX.CFG in the working directory");
  }
  const std::vector<Conference> conferences = board_conferences(files);
  if (conferences.empty()) return refuse("BULTEX.CFG defines no conference that bultex accepts");

  // The lead-ins of the conferences whose pages these are; of all conferences where none is.
  std::vector<std::optional<char>> found;
  const auto add = [&](const ConferenceRecord& rec) {
    const std::optional<char> l = lead_in_of(rec);
    if (std::find(found.begin(), found.end(), l) == found.end()) found.push_back(l);
  };
  for (const std::string& page : pages) {
    const std::string name = last_component(page);
    for (const Conference& c : conferences) {
      if (is_page_of(name, c.record)) add(c.record);
    }
  }
  if (found.empty()) {
    for (const Conference& c : conferences) add(c.record);
  }
  if (found.size() != 1) {
    return refuse("the conferences of BULTEX.CFG these pages may be have different lead-ins");
  }
  out.lead_in = found[0];
  return out;
}

}  // namespace bultex
