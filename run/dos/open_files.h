// The open-file table: every file the run holds open, by slot, with its direction and its read or
// write buffer, and the rule that refuses a conflicting second opening (condition 55): writing a
// file that is open at all, or reading one that is open for writing. Beside it, how an open
// file's handle is read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/dos/dir_cache.h"
#include "run/dos/disk.h"
#include "run/dos/line_rules.h"
#include "run/dos/staged_page.h"

namespace bultex {

// An open text file as the stages hold it: a slot in the table. Closed handles are harmless.
struct TextFile {
  int slot = -1;
  bool is_open() const { return slot >= 0; }
};

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

enum class Direction { read, write };

struct OpenFile {
  Direction direction = Direction::read;
  int handle = -1;
  bool open = false;  // still takes reads or writes
  // What the file is known by for condition 55: device and inode where it exists, and its name
  // in its directory's listing (what a new file is known by until it exists).
  std::optional<FileId> id;
  DirListing* listing = nullptr;
  std::string key;  // upper case
  std::unique_ptr<LineReader> reader;
  std::unique_ptr<char[]> buffer;  // pending writes
  std::size_t used = 0;
  std::unique_ptr<StagedPage> page;  // a page written to a temporary; owns handle
  uint64_t written = 0;              // bytes the disk has taken
  uint64_t written_back = 0;         // of those, how many the disk was told to write back
  uint64_t size_at_open = 0;         // of a file opened for reading
  uint64_t bytes_read = 0;
  bool read_all = false;  // gave all it held when it was opened: the next read would give none
};

// Reads from an open file's host handle, block by block. The handle never blocks: a read with
// nothing to give yet (EAGAIN) waits in short polls. A pending break or stop is taken between
// blocks, so that neither a huge item nor a file that trickles holds the run. EINTR is retried,
// every other error is a condition. A file whose read came back short once it had given all the
// bytes it held when it was opened is at its end: the read that would only say so is not made (a
// file that reports no size is read to the empty read).
class HandleSource final : public ByteSource {
 public:
  HandleSource(Disk& disk, OpenFile& file) : disk_(disk), file_(file) {}
  std::size_t fill(char* buffer, std::size_t size) override;

 private:
  Disk& disk_;
  OpenFile& file_;
};

class OpenFileTable {
 public:
  explicit OpenFileTable(Disk& disk) : disk_(disk) {}
  // Whatever is still open is closed unwritten; pages not published are discarded.
  ~OpenFileTable();
  OpenFileTable(const OpenFileTable&) = delete;
  OpenFileTable& operator=(const OpenFileTable&) = delete;

  // Whether a file about to be opened in this direction conflicts with one open already (the
  // caller's condition 55).
  bool conflicts(const std::optional<FileId>& id, const DirListing* listing, const std::string& key,
                 Direction direction) const;
  TextFile add(std::unique_ptr<OpenFile> file);
  // The file of a handle, or nothing for a closed or stale one.
  OpenFile* find(const TextFile& file);
  // The open file of a handle in this direction; otherwise condition 52.
  OpenFile& get(const TextFile& file, Direction direction);
  // Drops the slot; a page still in it is discarded.
  void release(TextFile& file);

  // Buffered writing; a write the disk cannot take is its condition (a full disk closes the file).
  // then: more bytes straight after (a line's end), as a second put would write them.
  void put(const TextFile& file, std::string_view bytes, std::string_view then = {});
  // Flush and close; a page is synced to disk and stays in its slot, closed, for publication.
  // Closing a closed file does nothing.
  void close(TextFile& file);
  // The end of the process: every file closed without a word, every unpublished page discarded.
  void close_all();

  // The slots that hold a file, for the set published together.
  const std::vector<int>& live() const { return live_; }

 private:
  int drain(OpenFile& f);
  void append(const TextFile& file, OpenFile& f, std::string_view bytes);

  Disk& disk_;
  // Slots are never reused, so that a stale TextFile can never reach another file.
  std::vector<std::unique_ptr<OpenFile>> slots_;
  std::vector<int> live_;
};

}  // namespace bultex
