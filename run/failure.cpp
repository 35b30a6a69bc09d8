#include "run/failure.h"

#include <cstdio>

namespace bultex {

void fail(int condition) {
  throw Condition{condition};
}

const char* condition_text(int condition) {
  switch (condition) {
    case 5:
      return "Illegal function call";
    case 6:
      return "Overflow";
    case 7:
      return "Out of memory";
    case 9:
      return "Subscript out of range";
    case 14:
      return "Out of string space";
    case 24:
      return "Device timeout";
    case 25:
      return "Device fault";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 55:
      return "File already open";
    case 57:
      return "Device I/O error";
    case 61:
      return "Disk full";
    case 62:
      return "Input past end of file";
    case 64:
      return "Bad file name";
    case 67:
      return "Too many files";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 71:
      return "Disk not ready";
    case 72:
      return "Disk-media error";
    case 73:
      return "Feature unavailable";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    default:
      return "Unprintable error";
  }
}

std::string failure_location(int label) {
  // One code segment for the whole program; each labelled line sits at its own offset.
  const unsigned segment = 0x1E4B;
  const unsigned offset = (static_cast<unsigned>(label) * 4u + 0x0100u) & 0xFFFFu;
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

std::string failure_report(int condition, int label) {
  std::string report = "\r\n";
  report += condition_text(condition);
  report += " in line ";
  report += std::to_string(label);
  report += " of module BULTEX   at address ";
  report += failure_location(label);
  report += "\r\n";
  return report;
}

}  // namespace bultex
