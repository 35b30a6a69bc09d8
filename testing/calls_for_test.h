// The real seam's system calls as a test sets them: the real ones, with the working directory the
// test gives (so that a real disk runs in a scratch board without the process moving there), and
// with any one call failing with an errno of the test's choosing, as no state of a kernel makes
// it fail on demand. One at a time: it is in use from its making to its end.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

#include "run/dos/posix_calls.h"

namespace bultex {

class CallsForTest {
 public:
  // working_directory: what getcwd answers; empty for the process's own.
  explicit CallsForTest(std::string working_directory = {}) : swap_(table_) {
    cwd() = std::move(working_directory);
    if (!cwd().empty()) table_.getcwd = &answer_cwd;
  }
  ~CallsForTest() { cwd().clear(); }
  CallsForTest(const CallsForTest&) = delete;
  CallsForTest& operator=(const CallsForTest&) = delete;

  // The call Member fails with err from its skip + 1st time on, times times (every time with
  // times < 0); its other calls are the real ones. Calls made counts them all.
  template <auto Member>
  void fail(int err, int skip = 0, int times = 1) {
    using Entry = std::remove_cvref_t<decltype(table_.*Member)>;
    Failing<Member, Entry>::state = Fault{err, skip, times, 0, false};
    table_.*Member = &Failing<Member, Entry>::call;
  }
  // Every other call of Member, the first among them, is interrupted by a signal (EINTR).
  template <auto Member>
  void interrupt() {
    using Entry = std::remove_cvref_t<decltype(table_.*Member)>;
    Failing<Member, Entry>::state = Fault{EINTR, 0, 0, 0, true};
    table_.*Member = &Failing<Member, Entry>::call;
  }
  template <auto Member>
  int calls_made() const {
    using Entry = std::remove_cvref_t<decltype(table_.*Member)>;
    return Failing<Member, Entry>::state.made;
  }
  // Whether the last fault of Member has been taken as often as it was set to be.
  template <auto Member>
  bool used_up() const {
    using Entry = std::remove_cvref_t<decltype(table_.*Member)>;
    return Failing<Member, Entry>::state.times == 0;
  }

 private:
  struct Fault {
    int err;
    int skip;
    int times;
    int made;
    bool alternate;  // every other call fails, whatever skip and times say
  };
  template <auto Member, class Entry>
  struct Failing;
  template <auto Member, class R, class... A>
  struct Failing<Member, R (*)(A...)> {
    static inline Fault state{};
    static R call(A... args) {
      ++state.made;
      if (state.alternate) {
        if (state.made % 2 == 1) return failed(state.err);
      } else if (state.skip > 0) {
        --state.skip;
      } else if (state.times != 0) {
        if (state.times > 0) --state.times;
        return failed(state.err);
      }
      return (posix::kRealCalls.*Member)(args...);
    }
    static R failed(int err) {
      errno = err;
      if constexpr (std::is_pointer_v<R>) {
        return nullptr;
      } else {
        return static_cast<R>(-1);
      }
    }
  };

  static std::string& cwd() {
    static std::string dir;
    return dir;
  }
  static char* answer_cwd(char* buffer, std::size_t size) {
    const std::string& dir = cwd();
    if (buffer == nullptr) return ::strdup(dir.c_str());  // as glibc's getcwd(nullptr, 0)
    if (size <= dir.size()) {
      errno = ERANGE;
      return nullptr;
    }
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return buffer;
  }

  posix::SystemCalls table_ = posix::kRealCalls;
  posix::SwappedCalls swap_;
};

}  // namespace bultex
