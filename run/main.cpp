// Process entry: the command tail, the real disk, one run.
#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "run/dos/posix_disk.h"
#include "run/process_start.h"
#include "run/run_program.h"

namespace {

int run(int argc, char** argv) {
  // The command tail: the arguments joined with single blanks, cut before the first CR.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  tail = tail.substr(0, tail.find('\r'));

  const bultex::DriveMap drives = bultex::DriveMap::from_environment();
  bultex::PosixDisk disk(drives.defined_roots());
  bultex::Files files(disk, drives);
  bultex::Console console(1);
  bultex::RunState st(console, files);
  st.command_tail = tail;
  return bultex::run_program(st);
}

}  // namespace

int main(int argc, char** argv) {
  if (bultex::start_process() != 0) {
    // A privileged copy that cannot become its caller does nothing at all.
    bultex::Console::write_unbuffered(1, bultex::failure_report(bultex::kPermissionDenied, 20));
    return 255;
  }
  bultex::install_break_handler();
  // A page that reaches the file-size limit is a full disk (condition 61): the write fails with
  // EFBIG instead of the signal ending the process with the temporaries left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // A console nobody reads any more (a pipe whose reader has gone) does not end the run: the
  // console write fails and is dropped, and the pages are still made and published.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory ran out before the run could start: the report names the first program line.
    bultex::Console::write_unbuffered(1, bultex::failure_report(bultex::kOutOfStringSpace, 20));
    return 255;
  }
}
