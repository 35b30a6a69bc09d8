// Placeholder until the file services land.
#include "run/files.h"

#include "run/failure.h"

namespace bultex {
struct Files::Impl {};
DriveMap DriveMap::from_environment() { return {}; }
Files::Files(Disk&, DriveMap) : impl_(std::make_unique<Impl>()) {}
Files::~Files() = default;
TextFile Files::open_read(std::string_view, bool) { fail(kFileNotFound); }
std::optional<TextFile> Files::try_open_read(std::string_view) { return std::nullopt; }
TextFile Files::open_write(std::string_view) { fail(kPathNotFound); }
TextFile Files::open_staged(std::string_view) { fail(kPathNotFound); }
std::string Files::read_line(TextFile&) { fail(kInputPastEnd); }
bool Files::at_end(TextFile&) { return true; }
bool Files::read_block(TextFile&, std::string&) { return false; }
void Files::write_line(TextFile&, std::string_view) {}
void Files::write_bytes(TextFile&, std::string_view) {}
void Files::close(TextFile&) {}
void Files::publish(TextFile&) {}
std::string Files::find_first(std::string_view) { return {}; }
std::string Files::find_next() { return {}; }
void Files::remove_file(std::string_view) {}
void Files::close_all() {}
void Files::discard_staged() {}
bool Files::lock_working_directory(bool) { return true; }
}  // namespace bultex
