#include "run/run_program.h"

#include <new>
#include <string_view>

#include "config/config_lookup.h"
#include "items/item_order.h"
#include "items/item_search.h"
#include "news/news_files.h"
#include "news/news_item.h"
#include "news/rip_flavour.h"
#include "run/command_line.h"
#include "run/key_wait.h"
#include "run/lock_wait.h"

namespace bultex {

namespace {

// What stop_flag says after the stage that set it.
bool refused(const RunState& st) {  // the stage refused the run and said why
  return st.stop_flag;
}
bool found(const RunState& st) {  // the lookup found the conference's line
  return st.stop_flag;
}

// Two runs in one working directory would share the work files: the second waits.
void lock_working_directory(RunState& st) {
  take_lock(st.console, [&](bool wait) { return st.files.lock_working_directory(wait); });
}

void say_not_defined(RunState& st) {
  st.console.print_text("Sorry, ");
  st.console.print_text(st.conference_code);
  st.console.print_line(" not defined in BULTEX.CFG!!");
}

void say_wrong_format(RunState& st) {
  st.console.print_text("BULTEX.CFG has the Wrong Format!  Check conference: ");
  st.console.print_line(st.conference_code);
}

void say_count(RunState& st) {
  st.console.print_number(st.item_count);
  st.console.print_line(kCountEnd);
}

// The news pages from the sorted list, published whole, then the RIP page and the closing block.
void generate_news(RunState& st) {
  open_news_set(st);
  render_items(st);
  publish_news_set(st);
  finish_generation(st);
}

void remove_work_files(RunState& st) {
  st.files.remove_file("MATCH.$$$");
  st.files.remove_file("MATCH.@@@");
}

// The stages in their fixed order, each statement on its program line; returns when the run
// ends, complete or refused.
void run_stages(RunState& st) {
  st.at(20);
  read_command_line(st);
  st.at(30);
  if (refused(st)) return;

  st.at(40);
  derive_conference_code(st);
  st.files.act_as_board_owner();
  lock_working_directory(st);

  st.at(40);
  check_config_exists(st);
  st.at(40);
  if (refused(st)) return;

  st.at(40);
  find_conference_line(st);
  st.at(40);
  if (!found(st)) return say_not_defined(st);

  st.at(40);
  parse_conference_record(st);
  st.at(40);
  if (refused(st)) return say_wrong_format(st);

  st.at(40);
  build_display_codes(st);

  st.at(40);
  find_items(st);
  st.at(40);
  if (refused(st)) return;

  st.at(40);
  say_count(st);
  st.at(40);
  order_items(st);
  st.at(40);
  generate_news(st);

  st.at(9900);
  remove_work_files(st);
}

// A stop signal: every file closed and every page not yet published discarded, the console
// flushed as far as it takes output; the end by that same signal is the caller's.
ProgramEnd stopped(RunState& st, int signal_number) {
  st.files.close_all();
  st.console.flush_at_end();
  return {0, signal_number};
}

// A complete or refused run: files closed, the console flushed, exit status 0.
ProgramEnd normal_end(RunState& st) {
  st.files.close_all();
  st.console.flush_at_end();
  if (stop_signal() != 0) return stopped(st, stop_signal());
  return {0, 0};
}

// The one way out after a failure or a break: its mark on the console, every file closed and
// every page not yet published discarded, the key wait, the console flushed. A stop signal on
// the way still ends the run by that signal.
ProgramEnd abnormal_end(RunState& st, std::string_view mark, int status) {
  st.console.write_raw(mark);
  st.files.close_all();
  wait_for_key(st.console);
  if (stop_signal() != 0) return stopped(st, stop_signal());
  st.console.flush_at_end();
  return {status, 0};
}

}  // namespace

ProgramEnd run_to_end(RunState& st) {
  try {
    run_stages(st);
    st.at(9999);
    return normal_end(st);
  } catch (const Condition& condition) {
    return abnormal_end(st, failure_report(condition.number, st.label), 255);
  } catch (const BreakRequest&) {
    discard_typed_ahead();
    return abnormal_end(st, kBreakLine, 0);
  } catch (const StopSignal& stop) {
    return stopped(st, stop.number);
  } catch (const std::bad_alloc&) {
    return abnormal_end(st, failure_report(kOutOfStringSpace, st.label), 255);
  }
}

int run_program(RunState& st) {
  const ProgramEnd end = run_to_end(st);
  if (end.stop_signal != 0) end_by_signal(end.stop_signal);
  return end.exit_status;
}

}  // namespace bultex
