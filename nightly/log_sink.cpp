#include "nightly/log_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nightly/stop_signals.h"
#include "run/break_flag.h"

namespace bultex {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr const char* kSyslogSocket = "/dev/log";
constexpr int kFacilityUser = 1 << 3;

// $JOURNAL_STREAM is "device:inode" of the stream the journal reads; it counts only where
// standard output is that stream (a child of the service may have been given another).
bool standard_output_is_journal_stream() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(value, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return ::fstat(1, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// A datagram socket connected to path, or -1 where nothing listens there.
int connect_datagram(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

bool night_stopping() {
  return stop_signal_received() != 0;
}

// Waits until fd can take bytes: without bound until the night is being stopped, a second from
// then on. A stop that comes while it waits, or just before, ends the unbounded wait at once.
bool wait_for_room(int fd) {
  for (;;) {
    const bool stopping = night_stopping();
    pollfd p{fd, POLLOUT, 0};
    const int ready =
        poll_unless(stopping ? never_interrupted : night_stopping, &p, 1, stopping ? 1000 : -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (p.revents & POLLOUT) != 0;
  }
}

std::string priority_number(Priority priority) {
  return std::to_string(static_cast<int>(priority));
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  // A pipe that polls writable takes this much (PIPE_BUF) without blocking, a stream socket more.
  constexpr std::size_t kChunk = 4096;
  while (!bytes.empty()) {
    // A slow reader holds the night up; once the night is being stopped, one that takes nothing
    // for a second gets no more.
    if (!wait_for_room(fd)) return false;
    const ssize_t n = ::write(fd, bytes.data(), std::min(kChunk, bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string stream_form(const LogLine& line) {
  std::string out = "<";
  out += priority_number(line.priority);
  out += '>';
  out += plain_form(line);
  return out;
}

std::string plain_form(const LogLine& line) {
  // An empty console line is the tag alone, without a blank after it.
  std::string out(line.tag);
  out += line.text.empty() ? ":" : ": ";
  out += line.text;
  out += '\n';
  return out;
}

std::string journal_form(const LogLine& line) {
  std::string out = "MESSAGE=";
  out += line.text;
  out += "\nPRIORITY=";
  out += priority_number(line.priority);
  out += "\nSYSLOG_IDENTIFIER=";
  out += line.tag;
  out += '\n';
  if (!line.conference.empty()) {
    out += "BULTEX_CONFERENCE=";
    out += line.conference;
    out += '\n';
  }
  if (!line.outcome.empty()) {
    out += "BULTEX_OUTCOME=";
    out += line.outcome;
    out += '\n';
  }
  if (line.items) {
    out += "BULTEX_ITEMS=";
    out += std::to_string(*line.items);
    out += '\n';
  }
  return out;
}

std::string syslog_form(const LogLine& line, std::time_t now, long pid) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  std::string out = "<";
  out += std::to_string(kFacilityUser + static_cast<int>(line.priority));
  out += '>';
  out += stamp;
  out += ' ';
  out += line.tag;
  out += '[';
  out += std::to_string(pid);
  out += "]: ";
  out += line.text;
  return out;
}

LogSink::LogSink(bool sockets)
    : LogSink(sockets ? kJournalSocket : nullptr, sockets ? kSyslogSocket : nullptr) {}

LogSink::LogSink(const char* journal_socket, const char* syslog_socket) {
  if (standard_output_is_journal_stream()) {
    channel_ = Channel::journal_stream;
  } else if (journal_socket && (socket_ = connect_datagram(journal_socket)) >= 0) {
    channel_ = Channel::journal_socket;
  } else if (syslog_socket && (socket_ = connect_datagram(syslog_socket)) >= 0) {
    channel_ = Channel::syslog_socket;
  }
}

LogSink::~LogSink() {
  if (socket_ >= 0) ::close(socket_);
}

void LogSink::write(const LogLine& line) {
  std::string datagram;
  switch (channel_) {
    case Channel::journal_stream:
      write_all(1, stream_form(line));
      return;
    case Channel::standard_output:
      write_all(1, plain_form(line));
      return;
    case Channel::journal_socket:
      datagram = journal_form(line);
      break;
    case Channel::syslog_socket:
      datagram = syslog_form(line, std::time(nullptr), static_cast<long>(::getpid()));
      break;
  }
  // A full socket (a stalled journal) holds the night up, but not once it is being stopped.
  ssize_t sent;
  do {
    sent = ::send(socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (sent < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                           !night_stopping() && wait_for_room(socket_))));
  if (sent < 0) write_all(1, plain_form(line));
}

}  // namespace bultex
