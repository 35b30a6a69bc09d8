// The DOS-style file services: names with drive letters and 8.3 forms, text files read and
// written by the line rules, the wildcard directory search, deletion, and news files written to a
// temporary and published whole. Every failure is a Condition.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "run/dos/disk.h"

namespace bultex {

// Drive letters and the host directories they stand for (BULTEX_DRIVE_A .. BULTEX_DRIVE_Z).
struct DriveMap {
  std::array<std::optional<std::string>, 26> roots;
  static DriveMap from_environment();
};

// An open text file: a slot in the services' table. Closed handles are harmless.
struct TextFile {
  int slot = -1;
  bool is_open() const { return slot >= 0; }
};

class Files {
 public:
  Files(Disk& disk, const DriveMap& drives);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Read, shared (configuration and item files) or in default mode (sorted match list).
  TextFile open_read(std::string_view name, bool shared);
  // Like open_read, but a file that does not exist gives nothing instead of condition 53.
  std::optional<TextFile> try_open_read(std::string_view name);
  // Write, shared: an existing file is replaced in place, a new one created.
  TextFile open_write(std::string_view name);
  // Write to a hidden temporary beside the named file; the named file is untouched until
  // publish(). The checks of open_write apply to the named file now.
  TextFile open_staged(std::string_view name);

  // Line rules: CR or CR LF ends a line, a lone LF stays, NULs dropped, the data ends at the
  // first Ctrl-Z. No line left is condition 62; a line over 32,766 bytes condition 5.
  std::string read_line(TextFile& file);
  bool at_end(TextFile& file);
  // The next block of raw bytes up to the data end; false when none are left.
  bool read_block(TextFile& file, std::string& out);

  void write_line(TextFile& file, std::string_view text);  // text, then CR LF
  void write_bytes(TextFile& file, std::string_view bytes);

  // Flush and close; a staged file is also synced to disk. Closing a closed file does nothing.
  void close(TextFile& file);
  // Renames closed staged files over their final names, all or none: when one cannot be put in
  // place, those already placed get their earlier contents back before the condition.
  void publish(std::span<TextFile> set);
  void publish(TextFile& file) { publish(std::span<TextFile>(&file, 1)); }

  // Directory search over ordinary files; the empty text when there is no (further) match.
  std::string find_first(std::string_view pattern);
  std::string find_next();

  void remove_file(std::string_view name);

  // End of the process: every open file flushed and closed. On failure, also every temporary
  // not yet published is removed.
  void close_all();
  void discard_staged();

  // Holds an exclusive lock on the working directory; returns false instead of blocking when
  // another holder has it and wait is false.
  bool lock_working_directory(bool wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bultex
