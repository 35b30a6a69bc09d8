/*
 * Checks the text each channel gives a line, then which channel a sink settles on when its sockets
 * are there, partly missing or not given. The first test compares whole strings from the form
 * functions, with no sink involved. The second binds two datagram sockets in a scratch directory,
 * lets sinks write to them and reads the datagrams back. Both change environment variables of the
 * whole process, TZ and JOURNAL_STREAM, because the code under test depends on them.
 */
#include "nightly/log_sink.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "testing/scratch_dir.h"

namespace bultex {
namespace {

TEST(LogSink, EachChannelsFormOfALine) {
  const LogLine report{Priority::err, "bultex/2", "2", "Input past end of file in line 12540"};
  const LogLine empty{Priority::info, "bultex/1", "1", ""};
  const LogLine summary{Priority::warning, "bultex-nightly", "", "2 conferences run"};
  EXPECT_EQ(stream_form(report), "<3>bultex/2: Input past end of file in line 12540\n");
  EXPECT_EQ(stream_form(empty), "<6>bultex/1:\n");
  EXPECT_EQ(plain_form(summary), "bultex-nightly: 2 conferences run\n");
  EXPECT_EQ(journal_form(report),
            "MESSAGE=Input past end of file in line 12540\nPRIORITY=3\n"
            "SYSLOG_IDENTIFIER=bultex/2\nBULTEX_CONFERENCE=2\n");
  // The summary has no conference, outcome or items, so those fields are left out, not written
  // empty.
  EXPECT_EQ(journal_form(summary),
            "MESSAGE=2 conferences run\nPRIORITY=4\nSYSLOG_IDENTIFIER=bultex-nightly\n");
  // A verdict line: its outcome and the run's item count as fields of their own.
  const LogLine verdict{Priority::info, "bultex/1", "1", "complete: 40 items", "complete", 40};
  EXPECT_EQ(journal_form(verdict),
            "MESSAGE=complete: 40 items\nPRIORITY=6\nSYSLOG_IDENTIFIER=bultex/1\n"
            "BULTEX_CONFERENCE=1\nBULTEX_OUTCOME=complete\nBULTEX_ITEMS=40\n");
  const char* zone = std::getenv("TZ");
  // Copied because setenv may invalidate what getenv returned; after that, zone only tells whether
  // TZ was set at all.
  const std::string saved = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  // localtime_r need not look at TZ again by itself, so tzset follows each change.
  tzset();
  // 2026-12-05 04:10:07 UTC: a day of one digit is padded with a blank.
  EXPECT_EQ(syslog_form(report, 1796443807, 42),
            "<11>Dec  5 04:10:07 bultex/2[42]: Input past end of file in line 12540");
  if (zone) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// A datagram socket of the test's own, bound at path.
class Listener {
 public:
  explicit Listener(const std::string& path)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool bound() const { return bound_; }
  // Takes one datagram, or nothing at once when none is queued; without MSG_DONTWAIT the checks
  // for silence would hang.
  std::optional<std::string> take() {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
  bool bound_ = false;
};

// Only the sockets a sink is given are tried, each in its place; a sink without sockets never
// reaches one, whatever the host has at /dev/log.
TEST(LogSink, ReachesOnlyTheSocketsItIsGiven) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  const std::string saved = stream ? stream : "";
  // A value matching standard output would make the sink choose the journal stream before it tried
  // either socket.
  unsetenv("JOURNAL_STREAM");
  ScratchDir dir("bultex-log");
  const std::string journal = dir.path("journal"), syslog = dir.path("log");
  Listener journal_socket(journal), syslog_socket(syslog);
  ASSERT_TRUE(journal_socket.bound() && syslog_socket.bound());
  const LogLine line{Priority::err, "bultex/2", "2", "failed: exit status 255"};
  {
    LogSink sink(journal.c_str(), syslog.c_str());
    EXPECT_EQ(sink.channel(), Channel::journal_socket);
    sink.write(line);
    EXPECT_EQ(journal_socket.take(), journal_form(line));
  }
  {
    // Nothing is bound at this path, so the connect fails and the sink moves on to the second
    // socket.
    LogSink sink(dir.path("none").c_str(), syslog.c_str());
    EXPECT_EQ(sink.channel(), Channel::syslog_socket);
    sink.write(line);
    const std::optional<std::string> got = syslog_socket.take();
    ASSERT_TRUE(got);
    // The user facility, 1 << 3 = 8, plus 3 for err gives 11. Time and process number vary, so
    // only fixed parts are compared.
    EXPECT_EQ(got->substr(0, 4), "<11>");
    EXPECT_NE(got->find(" bultex/2["), std::string::npos);
  }
  EXPECT_EQ(LogSink(nullptr, nullptr).channel(), Channel::standard_output);
  EXPECT_EQ(LogSink(false).channel(), Channel::standard_output);
  // The earlier datagrams were taken above, so an empty queue shows that no sink wrote to the
  // wrong socket.
  EXPECT_EQ(journal_socket.take(), std::nullopt);
  EXPECT_EQ(syslog_socket.take(), std::nullopt);
  if (stream) setenv("JOURNAL_STREAM", saved.c_str(), 1);
}

}  // namespace
}  // namespace bultex
