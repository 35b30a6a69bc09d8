// Where the night's lines go: the journal or the system log, with a priority and a tag for each
// line, or standard output.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "nightly/verdict.h"

namespace bultex {

enum class Channel {
  journal_stream,   // standard output is a journal stream (a systemd service): "<6>" prefixes
  journal_socket,   // the journal's own socket: the tag and the conference as fields
  syslog_socket,    // /dev/log
  standard_output,  // none of them: plain lines on standard output
};

// One line: its priority, its tag ("bultex/1", or the companion's own for the summary) and the
// conference it belongs to (empty for the summary). A verdict line also carries its outcome
// ("complete", "refused", "broken_off", "failed", "signalled") and the run's item count, which
// the journal's socket takes as fields of their own.
struct LogLine {
  Priority priority;
  std::string_view tag;
  std::string_view conference;
  std::string_view text;
  std::string_view outcome = {};
  std::optional<int> items = {};
};

class LogSink {
 public:
  // The first channel that can be reached, in the order above; a journal stream only where
  // $JOURNAL_STREAM names standard output. Without sockets, neither socket is tried.
  explicit LogSink(bool sockets = true);
  // The same, with the sockets at other paths (a test's own).
  LogSink(const char* journal_socket, const char* syslog_socket);
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  Channel channel() const { return channel_; }
  // True when the log is standard output itself (a journal stream, or nothing reachable).
  bool is_standard_output() const {
    return channel_ == Channel::journal_stream || channel_ == Channel::standard_output;
  }
  // One line to the log. A line the socket does not take goes to standard output instead.
  void write(const LogLine& line);

 private:
  Channel channel_ = Channel::standard_output;
  int socket_ = -1;
};

// The forms of a line on each channel.
std::string stream_form(const LogLine& line);
std::string plain_form(const LogLine& line);
std::string journal_form(const LogLine& line);
std::string syslog_form(const LogLine& line, std::time_t now, long pid);

// Writes all bytes to a descriptor, as far as it takes them; false when it would not.
bool write_all(int fd, std::string_view bytes);

}  // namespace bultex
