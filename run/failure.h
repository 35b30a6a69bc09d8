// Conditions: the numbered failure kinds of the run, and the one report an unhandled one gets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bultex {

// Condition numbers this program can meet.
enum : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kSubscriptOutOfRange = 9,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kFeatureUnavailable = 73,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// An unhandled condition. Thrown where it happens, reported once by the driver.
struct Condition {
  int number;
};

[[noreturn]] void fail(int condition);

// The fixed text of a condition; "Unprintable error" for any number not in the table.
const char* condition_text(int condition);

// The location shown in a failure report for a program line label: "SSSS:OOOO", upper-case hex.
std::string failure_location(int label);

// The whole report line pair for a condition at a label, CR LF before and after. Built in a
// buffer of its own, so that it can be made even when memory is what ran out.
class FailureReport {
 public:
  FailureReport(int condition, int label);
  std::string_view text() const { return std::string_view(bytes_, size_); }
  operator std::string_view() const { return text(); }

 private:
  char bytes_[128];
  std::size_t size_;
};
inline FailureReport failure_report(int condition, int label) {
  return FailureReport(condition, label);
}

}  // namespace bultex
