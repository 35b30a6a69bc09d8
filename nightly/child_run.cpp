#include "nightly/child_run.h"

#include "nightly/stop_signals.h"
#include "run/dos/posix_calls.h"
#include "run/process_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace bultex {

namespace {

// In the child, between fork and exec: only async-signal-safe calls. A failed exec writes its
// errno to report.
[[noreturn]] void become_program(const char* program, const char* option, int console, int report) {
  default_stop_signals_in_child();
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || put_descriptor_at(null, 0) < 0 || put_descriptor_at(console, 1) < 0 ||
      put_descriptor_at(console, 2) < 0) {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  }
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>(option), nullptr};
  ::execv(program, argv);
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

RunEnd start_error(const std::string& program, int err) {
  RunEnd end;
  end.start_error = "cannot run " + program + ": " + std::strerror(err);
  return end;
}

}  // namespace

std::optional<RunEnd> run_child(const std::string& program, const std::string& argument,
                                const std::function<void(std::string_view)>& console) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return start_error(program, errno);
  posix::Fd read_end(ends[0]), write_end(ends[1]);
  if (::pipe2(ends, O_CLOEXEC) != 0) return start_error(program, errno);
  posix::Fd report_read(ends[0]), report_write(ends[1]);
  const std::string option = "/C=" + argument;

  // The stop signals wait while the child is made, so that one that comes meanwhile finds it.
  const sigset_t set = stop_set();
  sigset_t saved;
  ::sigprocmask(SIG_BLOCK, &set, &saved);
  if (stop_signal_received() != 0) {
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0)
    become_program(program.c_str(), option.c_str(), write_end.get(), report_write.get());
  const int fork_error = errno;
  if (pid > 0) set_running_child(pid);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return start_error(program, fork_error);
  write_end.reset();
  report_write.reset();

  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    console(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  // Waited for without reaping it, so that its process id stays its own until the stop signals
  // no longer go to it: a signal then never reaches another process that took the id over.
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  set_running_child(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) return start_error(program, exec_error);

  RunEnd end;
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  return end;
}

std::string program_beside_self(std::string_view name) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  const std::size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return dir + "/" + std::string(name);
}

}  // namespace bultex
