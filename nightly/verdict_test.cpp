/*
 * Checks the path from console text to verdict: recognising a failure report, judging a run,
 * naming the file it was at, and splitting bytes into lines. Genuine reports come from
 * failure_report() itself by way of report_line(), so the tests follow the program's wording
 * instead of repeating it. Table cases that judge a run each get a fresh RunJudge, because it
 * carries its state from line to line and has no reset.
 */
#include "nightly/verdict.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "run/failure.h"

namespace bultex {
namespace {

// Gives the report as RunJudge gets it, with the line ends already taken off.
std::string report_line(int condition, int label) {
  std::string text(failure_report(condition, label).text());
  return text.substr(2, text.size() - 4);  // without the CR LF around it
}

TEST(Verdict, OnlyTheProgramsOwnReportIsAFailureReport) {
  // Every condition the program can meet, those of 70 and above among them, and a number
  // without a text of its own; each with its condition and label.
  for (const int condition :
       std::initializer_list<int>{kOverflow, kInputPastEnd, kDeviceUnavailable, kPermissionDenied,
                                  kDiskNotReady, kPathFileAccessError, kPathNotFound, 200}) {
    for (const int label : {10000, 12500, 12540, 12590}) {
      const std::optional<ReportOf> got = failure_report_of(report_line(condition, label));
      // An ASSERT, not an EXPECT: it leaves the test before an empty optional is read below.
      ASSERT_TRUE(got) << report_line(condition, label);
      // 200 has no text of its own, and the search from 1 upwards stops at the first number with
      // the same text, which is 1.
      EXPECT_EQ(got->condition, condition == 200 ? 1 : condition) << report_line(condition, label);
      EXPECT_EQ(got->label, label);
    }
  }
  // The first and third variants still hold a readable condition and label, so only the comparison
  // with the rebuilt report can refuse them. "X" in front already spoils the condition's text, and
  // in the last one no digit follows " in line ".
  const std::string good = report_line(kFileNotFound, 12520);
  for (const std::string& line : {
           good.substr(0, good.size() - 1),                          // cut short
           "X" + good,                                               // a text before it
           good + " ",                                               // a blank after it
           std::string("Processing MSG00001.001 ..."),               // a console line
           std::string("File not found in line  of module BULTEX"),  // no label
       })
    EXPECT_FALSE(is_failure_report(line)) << line;
}

RunEnd exited(int status) {
  RunEnd end;
  end.exit_status = status;
  return end;
}
RunEnd killed(int signal) {
  RunEnd end;
  end.signal = signal;
  return end;
}
// exit_status stays 0 here, so it is start_error alone that must make the run a failed one.
RunEnd not_started(const char* why) {
  RunEnd end;
  end.start_error = why;
  return end;
}

TEST(Verdict, EachRunJudgedByWhatItSays) {
  // Has to match the program's closing line to the letter, since line() compares the whole of it;
  // the complete cases depend on that.
  const std::string closing = "Looks like it worked, Thank you for using BULTEX!";
  const std::string report = report_line(kInputPastEnd, 12540);
  struct Case {
    std::vector<std::string> lines;
    RunEnd end;
    Outcome outcome;
    std::string reason;
  };
  // Together the cases fix the order of judge(): a signal or exit status 1 outweighs a closing
  // block, and a break after the block turns complete into broken off. "Processing" alone lacks
  // the ending of an item line, so the failure after it names no file although 12540 is an item
  // label.
  const Case cases[] = {
      {{"", closing, "", "credits"}, exited(0), Outcome::complete, ""},
      {{" 40  Match(es) found!", closing}, exited(0), Outcome::complete, "40 items"},
      {{" 1  Match(es) found!", closing}, exited(0), Outcome::complete, "1 item"},
      {{"", "Sorry, 003 not defined in BULTEX.CFG!!", ""},
       exited(0),
       Outcome::refused,
       "Sorry, 003 not defined in BULTEX.CFG!!"},
      {{}, exited(0), Outcome::refused, "it printed nothing"},
      {{"Processing MSG00001.001 ...*Break*"}, exited(0), Outcome::broken_off, ""},
      {{closing, "credits*Break*"}, exited(0), Outcome::broken_off, ""},  // a break after the block
      {{"*Break*", "later"}, exited(0), Outcome::refused, "later"},  // the mark ends the console
      {{"Processing", report}, exited(255), Outcome::failed, "exit status 255, " + report},
      {{"Processing MSG00002.003 ...", report},
       exited(255),
       Outcome::failed,
       "exit status 255, MSG00002.003: " + report},
      {{closing}, exited(1), Outcome::failed, "exit status 1"},
      {{"Processing"}, killed(SIGTERM), Outcome::signalled, "SIGTERM"},
      {{closing}, killed(SIGKILL), Outcome::signalled, "SIGKILL"},
      {{},
       not_started("cannot run /x/bultex: No such file or directory"),
       Outcome::failed,
       "cannot run /x/bultex: No such file or directory"},
  };
  for (const Case& c : cases) {
    RunJudge judge;
    // Each line is fed exactly once, inside the check itself; only the report may come back as an
    // error.
    for (const std::string& line : c.lines)
      EXPECT_EQ(judge.line(line), line == report ? Priority::err : Priority::info) << line;
    EXPECT_EQ(judge.judge(c.end), c.outcome) << c.reason;
    EXPECT_EQ(judge.reason(c.end), c.reason);
  }
}

TEST(Verdict, SignalsNamedAsTheManualPagesNameThem) {
  // The expected offset below SIGRTMAX is worked out at run time, because the C library chooses
  // the range: with 34 to 64 it is "SIGRTMIN+29", and the number past the end is "signal 65".
  const std::pair<int, std::string> cases[] = {
      {SIGTERM, "SIGTERM"},
      {SIGIO, "SIGIO"},
      {SIGRTMIN, "SIGRTMIN"},
      {SIGRTMIN + 1, "SIGRTMIN+1"},
      {SIGRTMIN + 7, "SIGRTMIN+7"},
      {SIGRTMAX - 1, "SIGRTMIN+" + std::to_string(SIGRTMAX - 1 - SIGRTMIN)},
      {SIGRTMAX, "SIGRTMAX"},
      {SIGRTMAX + 1, "signal " + std::to_string(SIGRTMAX + 1)},
  };
  for (const auto& [number, name] : cases) EXPECT_EQ(signal_name(number), name) << number;
}

// A failure names the file the run was at: the item for the lines of one item, the page being
// made for 12500, the RIP page at 12590 once its line is out; elsewhere, and before the run has
// named one, no file.
TEST(Verdict, AFailureNamesTheFileToMend) {
  // One console shared by the cases, each of which feeds only its first lines_before lines. It has
  // two pages and two items, so a case can tell whether the latest name is used: after four lines
  // the item is MSG00002.003, after five MSG00001.003.
  const std::vector<std::string> run = {
      " 2  Match(es) found!",           "Creating a new NEWS\\MAIN.NWS",
      "Creating a new NEWS\\MAINC.NWS", "Processing MSG00002.003 ...",
      "Processing MSG00001.003 ...",    "Creating that Rip Flavor .. NEWS\\MAINR.NWS"};
  struct Case {
    std::size_t lines_before;  // of run, before the report
    int condition;
    int label;
    std::string file;
  };
  // 12520 and 12580 try both ends of the item range. The two cases at 12590 differ in the RIP
  // line: after five lines it has not been printed, after six it has.
  const Case cases[] = {
      {4, kInputPastEnd, 12540, "MSG00002.003"},
      {5, kFileNotFound, 12520, "MSG00001.003"},
      {5, kDeviceIoError, 12580, "MSG00001.003"},
      {5, kDiskFull, 12550, "MSG00001.003"},
      {3, kPathNotFound, 12500, "NEWS\\MAINC.NWS"},
      {1, kPathNotFound, 12500, ""},
      {5, kDiskFull, 12590, ""},
      {6, kPathFileAccessError, 12590, "NEWS\\MAINR.NWS"},
      {3, kTooManyFiles, 10100, ""},
      {0, kPermissionDenied, 40, ""},
  };
  // A long Drive/Path: the page's name on the line after the one that begins it.
  RunJudge long_path;
  // Nothing follows the beginning of this line, so page_ stays empty and the next line is taken
  // whole as the name.
  long_path.line("Creating a new ");
  long_path.line("D:\\bulletin-board\\conferences\\main-conference\\news-pages\\MAIN.NWS");
  const std::string long_report = report_line(kPathNotFound, 12500);
  long_path.line(long_report);
  EXPECT_EQ(long_path.facts().file,
            "D:\\bulletin-board\\conferences\\main-conference\\news-pages\\MAIN.NWS");
  for (const Case& c : cases) {
    RunJudge judge;
    for (std::size_t i = 0; i < c.lines_before; ++i) judge.line(run[i]);
    const std::string report = report_line(c.condition, c.label);
    EXPECT_EQ(judge.line(report), Priority::err) << report;
    // The file and its colon are expected only where the case names one; otherwise the report
    // follows the exit status directly.
    EXPECT_EQ(judge.reason(exited(255)),
              "exit status 255, " + (c.file.empty() ? "" : c.file + ": ") + report);
    EXPECT_EQ(judge.facts().reported.condition, c.condition);
  }
}

TEST(Verdict, OutcomesInOrderOfTheirStatus) {
  const Outcome order[] = {Outcome::complete, Outcome::refused, Outcome::broken_off,
                           Outcome::failed, Outcome::signalled};
  const Priority priorities[] = {Priority::info, Priority::warning, Priority::warning,
                                 Priority::err, Priority::err};
  // The index is itself the expected status, so this fails if the enumerators of Outcome change
  // places.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(exit_status_of(order[i]), i);
    EXPECT_EQ(priority_of(order[i]), priorities[i]);
  }
}

TEST(Verdict, LinesSplitAtLineFeedsWithEveryCarriageReturnDropped) {
  std::vector<std::string> got;
  // Copies each line into a string: the view points into the splitter's buffer, which is cleared
  // as soon as emit returns.
  const auto emit = [&](std::string_view line) { got.emplace_back(line); };
  LineSplitter split;
  // Emits the empty first line and keeps "A" pending; the LF that opens the next feed completes
  // it.
  split.feed("\r\nA\r", emit);  // a line end cut between two reads
  split.feed("\nB\rC\r\n\r\n", emit);
  // Without an LF this stays pending until finish() hands it out. A run that breaks off ends its
  // console this way, and without finish() the mark would be lost.
  split.feed("*Break*", emit);
  split.finish(emit);
  EXPECT_EQ(got, (std::vector<std::string>{"", "A", "BC", "", "*Break*"}));
}

}  // namespace
}  // namespace bultex
