// The run-wide state record, handed to every stage.
#pragma once

#include <array>
#include <cstdint>

#include "config/conference_record.h"
#include "news/display_codes.h"
#include "run/break_flag.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/files.h"
#include "run/text.h"

namespace bultex {

struct RunState {
  RunState(Console& console_, Files& files_) : console(console_), files(files_) {}

  Console& console;  // the only report channel
  Files& files;      // the DOS-style file services

  Text command_tail;              // what the system passed after the program name
  bool stop_flag = false;         // set: stop the run (for the conference lookup: found)
  int16_t conference_number = 0;  // the number given with /C=
  Text conference_code;           // three characters, zero-padded on the left
  Text line;                      // matched configuration line; later the item read buffer
  ConferenceRecord record;        // slots and derived names of the conference
  DisplayCodes codes;             // lead-in plus two-letter codes
  int16_t item_count = 0;         // accepted item files

  int label = 20;                // program line now running, named by a failure report
  TextFile config_file;          // "BULTEX.CFG", open from the lookup to the end of the run
  TextFile match_list;           // "MATCH.$$$", left open when the search finds no file at all
  TextFile sorted_list;          // "MATCH.@@@", handed from the news set to the item rendering
  std::array<TextFile, 3> news;  // plain, G and C flavours, in write order

  // Marks the start of a statement on a labelled program line; a pending break or stop is taken
  // here.
  void at(int program_line) {
    take_pending_interrupt();
    label = program_line;
  }
};

}  // namespace bultex
