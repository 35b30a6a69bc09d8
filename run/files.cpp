#include "run/files.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "run/break_flag.h"
#include "run/dos/dir_cache.h"
#include "run/dos/dos_name.h"
#include "run/dos/errno_map.h"
#include "run/failure.h"
#include "run/dos/host_names.h"
#include "run/dos/line_rules.h"
#include "run/text.h"

namespace bultex {

namespace {

constexpr std::size_t kBlock = 64 * 1024;  // read and write buffers

struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

enum class Mode { read, write, staged };

struct OpenFile {
  Mode mode = Mode::read;
  int handle = -1;
  bool open = false;  // the host handle is open
  // The file for condition 55: by device and inode where it exists, and by its name in its
  // directory's listing (what a new file is known by until it exists).
  std::optional<FileId> id;
  DirListing* listing = nullptr;
  std::string key;  // upper case
  std::unique_ptr<LineReader> reader;
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
  // A staged file: the hidden temporary, and the name it is published under.
  std::string temp_path;
  std::string temp_name;
  std::string final_path;
  std::string final_name;
};

// Reads from a host handle; EINTR is retried, every other error is a condition.
class HandleSource final : public ByteSource {
 public:
  HandleSource(Disk& disk, int handle) : disk_(disk), handle_(handle) {}
  std::size_t fill(char* buffer, std::size_t size) override {
    for (;;) {
      const long n = disk_.read(handle_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (n != -EINTR) fail_errno(static_cast<int>(-n));
    }
  }

 private:
  Disk& disk_;
  int handle_;
};

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

DriveMap DriveMap::from_environment() {
  DriveMap map;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("BULTEX_DRIVE_") + letter;
    if (const char* value = std::getenv(variable.c_str())) {
      map.roots[static_cast<std::size_t>(letter - 'A')] = value;
    }
  }
  return map;
}

struct Files::Impl {
  Impl(Disk& d, const DriveMap& drives) : disk(d), cache(d), names(d, drives, cache) {}

  Disk& disk;
  DirCache cache;
  HostNames names;
  // Slots are never reused, so that a stale TextFile can never reach another file; a closed
  // slot holds nothing. live lists the slots that still hold a file.
  std::vector<std::unique_ptr<OpenFile>> slots;
  std::vector<int> live;
  bool searching = false;
  std::string found;           // the search's snapshot: its names, each followed by a NUL
  std::size_t next_found = 0;  // where the next name starts in found
  std::optional<int> lock_handle;
  unsigned temp_serial = 0;

  OpenFile* at(const TextFile& file) {
    if (file.slot < 0 || static_cast<std::size_t>(file.slot) >= slots.size()) return nullptr;
    return slots[static_cast<std::size_t>(file.slot)].get();
  }

  OpenFile& open_for(const TextFile& file, bool writing) {
    OpenFile* f = at(file);
    if (f == nullptr || !f->open || (f->mode != Mode::read) != writing) fail(kBadFileNameOrNumber);
    return *f;
  }

  TextFile add(std::unique_ptr<OpenFile> file) {
    slots.push_back(std::move(file));
    live.push_back(static_cast<int>(slots.size() - 1));
    return TextFile{static_cast<int>(slots.size() - 1)};
  }

  void release(int slot) {
    slots[static_cast<std::size_t>(slot)].reset();
    live.erase(std::find(live.begin(), live.end(), slot));
  }

  // Condition 55: writing a file that is open at all, reading one that is open for writing.
  // A staged file counts as written until it is published or discarded.
  bool conflicts(const std::optional<FileId>& id, const DirListing* listing, const std::string& key,
                 bool writing) const {
    for (int slot : live) {
      const OpenFile& f = *slots[static_cast<std::size_t>(slot)];
      if (!writing && f.mode == Mode::read) continue;
      if (id && f.id && *id == *f.id) return true;
      if (f.listing == listing && f.key == key) return true;
    }
    return false;
  }

  HostName resolve(std::string_view name, Lookup how) {
    HostName host;
    if (const int c = names.resolve(name, how, host)) fail(c);
    if (host.names_directory) fail(kPathFileAccessError);
    return host;
  }

  std::optional<TextFile> open_read(std::string_view name, bool missing_ok) {
    const HostName host = resolve(name, Lookup::open);
    if (!host.entry) {
      if (missing_ok) return std::nullopt;
      fail(kFileNotFound);
    }
    const std::string path = host.path();
    HostStat st;
    int err = retry_eintr([&] { return disk.stat(path, st); });
    if (err == ENOENT && missing_ok) return std::nullopt;  // vanished, or a dangling link
    if (err) fail_errno(err);
    if (st.kind != HostKind::regular) fail(kPathFileAccessError);
    auto file = std::make_unique<OpenFile>();
    file->id = FileId{st.device, st.inode};
    file->listing = host.listing;
    file->key = upper(*host.entry);
    if (conflicts(file->id, file->listing, file->key, false)) fail(kFileAlreadyOpen);
    err = retry_eintr([&] { return disk.open(path, HostOpen::read, file->handle); });
    if (err == ENOENT && missing_ok) return std::nullopt;
    if (err) fail_errno(err);
    file->open = true;
    file->reader = std::make_unique<LineReader>(kBlock);
    return add(std::move(file));
  }

  // The checks made before a file is replaced: a regular file with its owner-write bit set.
  // Returns its id, or nothing when the entry has vanished meanwhile; permissions gets its
  // permission bits.
  std::optional<FileId> check_replaceable(const std::string& path,
                                          std::optional<uint32_t>* permissions = nullptr) {
    HostStat st;
    const int err = retry_eintr([&] { return disk.stat(path, st); });
    if (err == ENOENT) {
      bool link = false;
      if (retry_eintr([&] { return disk.is_symlink(path, link); }) == 0 && link) {
        fail(kPathFileAccessError);  // a dangling link
      }
      return std::nullopt;
    }
    if (err) fail_errno(err);
    if (st.kind != HostKind::regular || !st.owner_write) fail(kPathFileAccessError);
    if (permissions) *permissions = st.permissions;
    return FileId{st.device, st.inode};
  }

  TextFile open_write(std::string_view name) {
    const HostName host = resolve(name, Lookup::create);
    auto file = std::make_unique<OpenFile>();
    file->mode = Mode::write;
    file->listing = host.listing;
    file->key = host.entry ? upper(*host.entry) : host.form;
    const std::string path = host.path();
    if (host.entry) file->id = check_replaceable(path);
    if (conflicts(file->id, file->listing, file->key, true)) fail(kFileAlreadyOpen);
    const int err =
        retry_eintr([&] { return disk.open(path, HostOpen::write_truncate, file->handle); });
    if (err) fail_errno(err, ErrnoSubject::directory);
    file->open = true;
    if (!host.entry) {
      host.listing->add(host.form);
      HostStat st;
      if (retry_eintr([&] { return disk.stat(path, st); }) == 0)
        file->id = FileId{st.device, st.inode};
    }
    file->buffer = std::make_unique<char[]>(kBlock);
    return add(std::move(file));
  }

  TextFile open_staged(std::string_view name) {
    const HostName host = resolve(name, Lookup::create);
    auto file = std::make_unique<OpenFile>();
    file->mode = Mode::staged;
    file->listing = host.listing;
    file->final_path = host.path();
    file->final_name = host.entry ? *host.entry : host.form;
    std::optional<uint32_t> permissions;  // of the page replaced, which the new one keeps
    if (host.entry) {
      bool link = false;
      const int err = retry_eintr([&] { return disk.is_symlink(file->final_path, link); });
      if (err && err != ENOENT) fail_errno(err);
      if (link) {
        // The page is published over the file the link points to; the link stays.
        std::string target;
        const int real = retry_eintr([&] { return disk.real_path(file->final_path, target); });
        if (real == ENOENT) fail(kPathFileAccessError);  // a dangling link
        if (real) fail_errno(real, ErrnoSubject::directory);
        file->id = check_replaceable(target, &permissions);
        file->final_path = target;
        const std::size_t slash = target.rfind('/');
        file->final_name = target.substr(slash + 1);
        if (const int e = cache.get(parent_of(target), file->listing)) {
          fail_errno(e, ErrnoSubject::directory);
        }
      } else if (err == 0) {
        file->id = check_replaceable(file->final_path, &permissions);
      }
    }
    file->key = upper(file->final_name);
    if (conflicts(file->id, file->listing, file->key, true)) fail(kFileAlreadyOpen);

    const std::string dir = parent_of(file->final_path);
    for (int attempt = 0;; ++attempt) {
      file->temp_name =
          ".bultex-" + std::to_string(::getpid()) + "-" + std::to_string(temp_serial++) + ".tmp";
      file->temp_path = join_host_path(dir, file->temp_name);
      const int err = retry_eintr(
          [&] { return disk.open(file->temp_path, HostOpen::create_exclusive, file->handle); });
      if (err == EEXIST && attempt < 100) continue;
      if (err) fail_errno(err, ErrnoSubject::directory);
      break;
    }
    file->open = true;
    file->listing->add(file->temp_name);
    if (permissions) {
      if (const int err =
              retry_eintr([&] { return disk.set_permissions(file->handle, *permissions); })) {
        disk.close(file->handle);
        retry_eintr([&] { return disk.unlink(file->temp_path); });
        file->listing->remove(file->temp_name);
        fail_errno(err);
      }
    }
    file->buffer = std::make_unique<char[]>(kBlock);
    return add(std::move(file));
  }

  // Writes out the buffer, continuing short writes; 0 or the errno. The buffer is empty after.
  int drain(OpenFile& f) {
    std::size_t pos = 0;
    int err = 0;
    while (pos < f.used) {
      const long n = disk.write(f.handle, f.buffer.get() + pos, f.used - pos);
      if (n == -EINTR) continue;
      if (n <= 0) {
        err = n == 0 ? ENOSPC : static_cast<int>(-n);
        break;
      }
      pos += static_cast<std::size_t>(n);
    }
    f.used = 0;
    return err;
  }

  // The host handle closed whatever happens; the slot released unless the file waits to be
  // published.
  void shut(int slot, OpenFile& f) {
    disk.close(f.handle);
    f.open = false;
    if (f.mode != Mode::staged) release(slot);
  }

  void put(const TextFile& file, std::string_view bytes) {
    OpenFile& f = open_for(file, true);
    while (!bytes.empty()) {
      const std::size_t n = std::min(kBlock - f.used, bytes.size());
      std::memcpy(f.buffer.get() + f.used, bytes.data(), n);
      f.used += n;
      bytes.remove_prefix(n);
      if (f.used < kBlock) continue;
      if (const int err = drain(f)) {
        const int condition = condition_for_errno(err);
        if (condition == kDiskFull) shut(file.slot, f);  // a full disk closes the file
        fail(condition);
      }
    }
  }

  void close(TextFile& file) {
    OpenFile* f = at(file);
    if (f == nullptr || !f->open) return;
    int err = 0;
    if (f->mode != Mode::read) err = drain(*f);
    if (err == 0 && f->mode == Mode::staged)
      err = retry_eintr([&] { return disk.sync(f->handle); });
    const int closed = disk.close(f->handle);
    if (err == 0 && closed != EINTR) err = closed;  // after EINTR the handle is gone all the same
    f->open = false;
    if (f->mode != Mode::staged) {
      release(file.slot);
      file.slot = -1;
    }
    if (err) fail_errno(err);
  }

  void publish(std::span<TextFile> set) {
    struct Step {
      TextFile* file;
      OpenFile* f;
      bool swapped;  // exchanged with an existing page: the temporary now holds the old one
    };
    std::vector<Step> steps;
    for (TextFile& file : set) {
      OpenFile* f = at(file);
      if (f == nullptr || f->mode != Mode::staged) continue;
      if (f->open) close(file);
      steps.push_back(Step{&file, f, false});
    }

    for (std::size_t i = 0; i < steps.size(); ++i) {
      OpenFile& f = *steps[i].f;
      // An existing page is swapped with its replacement in one step, so that it can be put
      // back; a new page (or a file system that cannot swap) is renamed into place.
      int err = retry_eintr([&] { return disk.exchange(f.temp_path, f.final_path); });
      if (err == 0) {
        steps[i].swapped = true;
      } else if (err == ENOENT || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        err = retry_eintr([&] { return disk.rename(f.temp_path, f.final_path); });
      }
      if (err == 0) continue;
      // Put back what the earlier steps replaced; the temporaries go with the failure.
      for (std::size_t j = i; j-- > 0;) {
        OpenFile& done = *steps[j].f;
        if (steps[j].swapped) {
          retry_eintr([&] { return disk.exchange(done.temp_path, done.final_path); });
        } else {
          retry_eintr([&] { return disk.rename(done.final_path, done.temp_path); });
        }
      }
      fail_errno(err);
    }

    for (Step& step : steps) {
      OpenFile& f = *step.f;
      if (step.swapped) retry_eintr([&] { return disk.unlink(f.temp_path); });
      f.listing->remove(f.temp_name);
      f.listing->add(f.final_name);
      release(step.file->slot);
      step.file->slot = -1;
    }
  }

  void discard_staged() {
    const std::vector<int> slots_now = live;
    for (int slot : slots_now) {
      OpenFile& f = *slots[static_cast<std::size_t>(slot)];
      if (f.mode != Mode::staged) continue;
      if (f.open) disk.close(f.handle);
      retry_eintr([&] { return disk.unlink(f.temp_path); });
      f.listing->remove(f.temp_name);
      release(slot);
    }
  }

  void close_all() {
    const std::vector<int> slots_now = live;
    for (int slot : slots_now) {
      TextFile file{slot};
      try {
        close(file);
      } catch (const Condition&) {
        // The end of the process: what could not be written stays unwritten.
      }
    }
  }

  void remove_file(std::string_view name) {
    const HostName host = resolve(name, Lookup::open);
    if (!host.entry) fail(kFileNotFound);
    const std::string path = host.path();
    HostStat st;
    int err = retry_eintr([&] { return disk.stat(path, st); });
    if (err) fail_errno(err);
    if (st.kind != HostKind::regular) fail(kPathFileAccessError);
    if (conflicts(FileId{st.device, st.inode}, host.listing, upper(*host.entry), true)) {
      fail(kFileAlreadyOpen);
    }
    if (!st.owner_write) fail(kPathFileAccessError);
    err = retry_eintr([&] { return disk.unlink(path); });
    if (err) fail_errno(err);
    host.listing->remove(*host.entry);
  }

  std::string find_first(std::string_view pattern) {
    searching = true;
    found.clear();
    found.shrink_to_fit();
    next_found = 0;
    HostName host;
    if (names.resolve(pattern.empty() ? std::string_view("*.*") : pattern, Lookup::search, host)) {
      return {};  // a missing directory or drive: an empty search
    }
    const DirListing& listing = *host.listing;
    for (std::size_t i = 0; i < listing.size(); ++i) {
      if (listing.removed(i)) continue;
      const std::string_view entry = listing.name(i);
      if (entry.front() == '.' || !is_valid_short_name(entry)) continue;
      std::string name = upper(entry);
      if (!wildcard_match(host.form, name)) continue;
      if (listing.find(name) != i) continue;  // a case twin that opening would not pick
      const std::string path = join_host_path(host.dir, entry);
      HostStat st;
      if (retry_eintr([&] { return disk.stat(path, st); }) != 0) continue;
      if (st.kind != HostKind::regular) continue;
      std::string attributes;
      if (retry_eintr([&] { return disk.dos_attributes(path, attributes); }) == 0 &&
          dos_hidden_or_system(attributes)) {
        continue;
      }
      found += name;
      found.push_back('\0');
    }
    return find_next();
  }

  std::string find_next() {
    if (!searching) fail(kIllegalFunctionCall);
    if (next_found >= found.size()) {
      found = std::string();  // the snapshot is used up
      next_found = 0;
      return {};
    }
    const std::size_t end = found.find('\0', next_found);
    std::string name = found.substr(next_found, end - next_found);
    next_found = end + 1;
    return name;
  }

  bool lock_working_directory(bool wait) {
    if (lock_handle) return true;
    const std::string& dir = names.working_directory();
    for (;;) {
      int handle = -1;
      const int err = disk.lock(dir, wait, handle);
      if (err == 0) {
        lock_handle = handle;
        return true;
      }
      if (err == EINTR) {
        if (break_requested()) throw BreakRequest{};
        continue;
      }
      if (err == EWOULDBLOCK || err == EAGAIN) {
        if (!wait) return false;
        fail(kPermissionDenied);
      }
      if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return true;  // no locks here
      fail_errno(err, ErrnoSubject::directory);
    }
  }
};

Files::Files(Disk& disk, const DriveMap& drives) : impl_(std::make_unique<Impl>(disk, drives)) {}

Files::~Files() {
  impl_->close_all();
  if (impl_->lock_handle) impl_->disk.release_lock(*impl_->lock_handle);
}

TextFile Files::open_read(std::string_view name, bool /*shared*/) {
  return *impl_->open_read(name, false);
}

std::optional<TextFile> Files::try_open_read(std::string_view name) {
  return impl_->open_read(name, true);
}

TextFile Files::open_write(std::string_view name) {
  return impl_->open_write(name);
}

TextFile Files::open_staged(std::string_view name) {
  return impl_->open_staged(name);
}

std::string Files::read_line(TextFile& file) {
  OpenFile& f = impl_->open_for(file, false);
  HandleSource source(impl_->disk, f.handle);
  return f.reader->read_line(source);
}

bool Files::at_end(TextFile& file) {
  OpenFile& f = impl_->open_for(file, false);
  HandleSource source(impl_->disk, f.handle);
  return f.reader->at_end(source);
}

bool Files::read_block(TextFile& file, std::string& out) {
  OpenFile& f = impl_->open_for(file, false);
  HandleSource source(impl_->disk, f.handle);
  return f.reader->read_block(source, out);
}

void Files::write_line(TextFile& file, std::string_view text) {
  impl_->put(file, text);
  impl_->put(file, "\r\n");
}

void Files::write_bytes(TextFile& file, std::string_view bytes) {
  impl_->put(file, bytes);
}

void Files::close(TextFile& file) {
  impl_->close(file);
}

void Files::publish(std::span<TextFile> set) {
  impl_->publish(set);
}

std::string Files::find_first(std::string_view pattern) {
  return impl_->find_first(pattern);
}

std::string Files::find_next() {
  return impl_->find_next();
}

void Files::remove_file(std::string_view name) {
  impl_->remove_file(name);
}

void Files::close_all() {
  impl_->close_all();
}

void Files::discard_staged() {
  impl_->discard_staged();
}

bool Files::lock_working_directory(bool wait) {
  return impl_->lock_working_directory(wait);
}

}  // namespace bultex
