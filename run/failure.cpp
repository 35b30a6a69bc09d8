/*
 * Raises numbered conditions as exceptions and turns an unhandled one into its printed report. The
 * address in the report is computed from the line label alone, so equal inputs give equal bytes.
 */
#include "run/failure.h"

#include <algorithm>
#include <cstdio>

namespace bultex {

void fail(int condition) {
  throw Condition{condition};
}

namespace {

struct ConditionRow {
  int number;
  const char* text;
};

// Every condition the program can meet, with its fixed text.
constexpr ConditionRow kConditions[] = {
    {5, "Illegal function call"},   {6, "Overflow"},
    {7, "Out of memory"},           {9, "Subscript out of range"},
    {14, "Out of string space"},    {24, "Device timeout"},
    {25, "Device fault"},           {52, "Bad file name or number"},
    {53, "File not found"},         {55, "File already open"},
    {57, "Device I/O error"},       {61, "Disk full"},
    {62, "Input past end of file"}, {64, "Bad file name"},
    {67, "Too many files"},         {68, "Device unavailable"},
    {70, "Permission denied"},      {71, "Disk not ready"},
    {72, "Disk-media error"},       {73, "Feature unavailable"},
    {75, "Path/File access error"}, {76, "Path not found"},
};

}  // namespace

// Searches linearly, so the order of the rows does not matter. The result points to a string
// literal, so it needs no freeing.
const char* condition_text(int condition) {
  for (const ConditionRow& row : kConditions) {
    if (row.number == condition) return row.text;
  }
  return "Unprintable error";
}

std::string failure_location(int label) {
  // One code segment for the whole program; each labelled line sits at its own offset.
  const unsigned segment = 0x1E4B;
  // Labels lie four apart after the first 0x100: 12520 gives 50080 + 256 = 0xC4A0. The mask keeps
  // four digits, so labels 16384 apart share an offset.
  const unsigned offset = (static_cast<unsigned>(label) * 4u + 0x0100u) & 0xFFFFu;
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

FailureReport::FailureReport(int condition, int label) {
  const std::string location = failure_location(label);  // short enough to need no memory
  const int n =
      std::snprintf(bytes_, sizeof bytes_, "\r\n%s in line %d of module BULTEX   at address %s\r\n",
                    condition_text(condition), label, location.c_str());
  // snprintf returns the length it wanted, which may exceed the buffer; the cap of 127 excludes
  // the terminating zero, and an error gives an empty report.
  size_ = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof bytes_ - 1);
}

}  // namespace bultex
