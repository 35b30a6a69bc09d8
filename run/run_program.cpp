#include "run/run_program.h"

#include <termios.h>
#include <unistd.h>
#include <new>

#include "config/config_lookup.h"
#include "items/item_order.h"
#include "items/item_search.h"
#include "news/news_files.h"
#include "news/news_item.h"
#include "news/rip_flavour.h"
#include "run/command_line.h"

namespace bultex {

namespace {

// "Hit any key": only where both the keyboard and the screen are a terminal.
void wait_for_key(Console& console) {
  if (isatty(0) != 1 || !console.is_terminal()) return;
  console.write_raw("\r\nHit any key to return to system");
  console.flush();
  termios saved{};
  if (tcgetattr(0, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));  // Ctrl+C is a key too
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcflush(0, TCIFLUSH);  // keys typed ahead do not count
    tcsetattr(0, TCSANOW, &raw);
    char key = 0;
    while (::read(0, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(0, TCSANOW, &saved);
  }
  console.write_raw("\r\n");
}

// Every way the process ends: files closed, the console flushed.
int end_process(RunState& st, int status) {
  st.files.close_all();
  st.console.flush();
  return status;
}

int unhandled_failure(RunState& st, int condition) {
  st.console.write_raw(failure_report(condition, st.label));
  st.files.discard_staged();
  st.files.close_all();
  wait_for_key(st.console);
  return end_process(st, 255);
}

int take_break(RunState& st) {
  if (isatty(0) == 1) tcflush(0, TCIFLUSH);
  st.console.write_raw("*Break*");
  st.files.discard_staged();
  st.files.close_all();
  wait_for_key(st.console);
  return end_process(st, 0);
}

// The stages in their fixed order; returns when the run ends, normally or refused.
void run_stages(RunState& st) {
  st.at(20);
  read_command_line(st);
  st.at(30);
  if (st.stop_flag) return;

  st.at(40);
  derive_conference_code(st);

  // Two runs in one working directory would share the work files: the second waits.
  if (!st.files.lock_working_directory(false)) {
    st.console.print_line("Waiting for another BULTEX run in this directory ...");
    st.console.flush();
    st.files.lock_working_directory(true);
  }

  st.at(40);
  check_config_exists(st);
  st.at(40);
  if (st.stop_flag) return;

  st.at(40);
  find_conference_line(st);
  st.at(40);
  if (!st.stop_flag) {
    st.console.print_text("Sorry, ");
    st.console.print_text(st.conference_code);
    st.console.print_line(" not defined in BULTEX.CFG!!");
    return;
  }

  st.at(40);
  parse_conference_record(st);
  st.at(40);
  if (st.stop_flag) {
    st.console.print_text("BULTEX.CFG has the Wrong Format!  Check conference: ");
    st.console.print_line(st.conference_code);
    return;
  }

  st.at(40);
  build_display_codes(st);

  st.at(40);
  find_items(st);
  st.at(40);
  if (st.stop_flag) return;

  st.at(40);
  st.console.print_number(st.item_count);
  st.console.print_line(" Match(es) found!");

  st.at(40);
  order_items(st);

  st.at(40);
  open_news_set(st);
  render_items(st);
  finish_generation(st);

  st.at(9900);
  st.files.remove_file("MATCH.$$$");
  st.files.remove_file("MATCH.@@@");
}

}  // namespace

int run_program(RunState& st) {
  try {
    run_stages(st);
    st.at(9999);
    return end_process(st, 0);
  } catch (const Condition& condition) {
    return unhandled_failure(st, condition.number);
  } catch (const BreakRequest&) {
    return take_break(st);
  } catch (const std::bad_alloc&) {
    return unhandled_failure(st, kOutOfStringSpace);
  }
}

}  // namespace bultex
