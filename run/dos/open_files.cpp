#include "run/dos/open_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "run/break_flag.h"
#include "run/dos/errno_map.h"
#include "run/failure.h"

namespace bultex {

namespace {
constexpr std::size_t kBlock = 64 * 1024;  // write buffer
// A page's bytes are sent on to the disk every few MiB while it is written, so that the sync at
// its close waits for the last stretch only.
constexpr uint64_t kWriteBack = 4 * 1024 * 1024;
}  // namespace

std::size_t HandleSource::fill(char* buffer, std::size_t size) {
  if (file_.read_all) return 0;
  for (;;) {
    take_pending_interrupt();
    const long n = disk_.read(file_.handle, buffer, size);
    if (n >= 0) {
      file_.bytes_read += static_cast<uint64_t>(n);
      file_.read_all = static_cast<std::size_t>(n) < size && file_.size_at_open > 0 &&
                       file_.bytes_read >= file_.size_at_open;
      return static_cast<std::size_t>(n);
    }
    // Nothing yet, after a short wait: the break is taken before the next read.
    if (n != -EAGAIN && n != -EWOULDBLOCK) fail_errno(static_cast<int>(-n));
  }
}

OpenFileTable::~OpenFileTable() {
  close_all();
}

bool OpenFileTable::conflicts(const std::optional<FileId>& id, const DirListing* listing,
                              const std::string& key, Direction direction) const {
  for (int slot : live_) {
    const OpenFile& f = *slots_[static_cast<std::size_t>(slot)];
    // A page counts as written until it is published or discarded.
    if (direction == Direction::read && f.direction == Direction::read) continue;
    if ((id && f.id && *id == *f.id) || (f.listing == listing && f.key == key)) return true;
  }
  return false;
}

TextFile OpenFileTable::add(std::unique_ptr<OpenFile> file) {
  if (file->direction == Direction::write && !file->buffer) {
    file->buffer = std::make_unique<char[]>(kBlock);
  }
  slots_.push_back(std::move(file));
  live_.push_back(static_cast<int>(slots_.size() - 1));
  return TextFile{static_cast<int>(slots_.size() - 1)};
}

OpenFile* OpenFileTable::find(const TextFile& file) {
  if (file.slot < 0 || static_cast<std::size_t>(file.slot) >= slots_.size()) return nullptr;
  return slots_[static_cast<std::size_t>(file.slot)].get();
}

OpenFile& OpenFileTable::get(const TextFile& file, Direction direction) {
  OpenFile* f = find(file);
  if (f == nullptr || !f->open || f->direction != direction) fail(kBadFileNameOrNumber);
  return *f;
}

void OpenFileTable::release(TextFile& file) {
  if (find(file) == nullptr) return;
  slots_[static_cast<std::size_t>(file.slot)].reset();
  live_.erase(std::find(live_.begin(), live_.end(), file.slot));
  file.slot = -1;
}

// Writes out the buffer, continuing short writes; 0 or the errno. The buffer is empty after.
int OpenFileTable::drain(OpenFile& f) {
  std::size_t pos = 0;
  int err = 0;
  while (pos < f.used) {
    const long n = disk_.write(f.handle, f.buffer.get() + pos, f.used - pos);
    if (n <= 0) {
      err = n == 0 ? ENOSPC : static_cast<int>(-n);
      break;
    }
    pos += static_cast<std::size_t>(n);
  }
  f.used = 0;
  f.written += pos;
  if (err == 0 && f.page && f.written - f.written_back >= kWriteBack) {
    // Advice only: whatever fails here, the sync at the close finds and reports.
    disk_.start_writeback(f.handle, f.written_back, f.written - f.written_back);
    f.written_back = f.written;
  }
  return err;
}

void OpenFileTable::put(const TextFile& file, std::string_view bytes, std::string_view then) {
  OpenFile& f = get(file, Direction::write);
  if (f.used + bytes.size() + then.size() < kBlock) {  // the usual case: the buffer takes it all
    char* const at = f.buffer.get() + f.used;
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    if (!then.empty()) std::memcpy(at + bytes.size(), then.data(), then.size());
    f.used += bytes.size() + then.size();
    return;
  }
  append(file, f, bytes);
  if (!then.empty()) append(file, f, then);
}

void OpenFileTable::append(const TextFile& file, OpenFile& f, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(kBlock - f.used, bytes.size());
    std::memcpy(f.buffer.get() + f.used, bytes.data(), n);
    f.used += n;
    bytes.remove_prefix(n);
    if (f.used < kBlock) continue;
    if (const int err = drain(f)) {
      const int condition = condition_for_errno(err);
      if (condition == kDiskFull) {  // a full disk closes the file (a page is discarded)
        if (!f.page) disk_.close(f.handle);
        TextFile closing = file;
        release(closing);
      }
      fail(condition);
    }
  }
}

void OpenFileTable::close(TextFile& file) {
  OpenFile* f = find(file);
  if (f == nullptr || !f->open) return;
  f->open = false;
  int err = 0;
  if (f->direction == Direction::write) err = drain(*f);
  if (f->page) {
    // The page keeps its handle until it is published; one that did not reach the disk whole
    // never is.
    if (err == 0) err = disk_.sync(f->handle);
    if (err) release(file);
  } else {
    const int closed = disk_.close(f->handle);
    if (err == 0) err = closed;
    release(file);
  }
  if (err) fail_errno(err);
}

void OpenFileTable::close_all() {
  // From the last slot down, so that releasing one leaves the ones still to come in place; no
  // memory is needed on the way (this runs when memory has run out, too).
  while (!live_.empty()) {
    TextFile file{live_.back()};
    const OpenFile& f = *slots_[static_cast<std::size_t>(file.slot)];
    if (!f.page && f.open) {
      try {
        close(file);
      } catch (const Condition&) {
        // The end of the process: what could not be written stays unwritten.
      }
    }
    release(file);  // a page discards its temporary
  }
}

}  // namespace bultex
