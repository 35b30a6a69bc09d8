// The disk on a host: the calls on open files, which name nothing and so need no judging.
#include <cerrno>
#include <memory>

#include "run/dos/host_disk.h"

namespace bultex {

// Null for a number that is not open here, which the calls below turn into EBADF. The pointer is
// only lent: files_ owns the file, and close() ends its life.
HostFile* HostDisk::file(int handle) {
  const auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second.get();
}

// Takes ownership of an opened file and gives the caller its number. The id is read before the
// move, since the pointer is empty afterwards.
int HostDisk::keep(std::unique_ptr<HostFile> file, int& handle) {
  handle = file->id();
  files_[handle] = std::move(file);
  return 0;
}

int HostDisk::close(int handle) {
  const auto it = files_.find(handle);
  if (it == files_.end()) return EBADF;
  // Taken out of the map before it is closed, so the number is given up even when the close
  // reports an error; a second close of it gives EBADF.
  const std::unique_ptr<HostFile> closing = std::move(it->second);
  files_.erase(it);
  return closing->close();
}

int HostDisk::stat_handle(int handle, HostStat& out) {
  HostFile* f = file(handle);
  return f ? f->stat(out) : EBADF;
}

// A count and an error share the result, so the error is negative here and in write(), while the
// other calls return it positive.
long HostDisk::read(int handle, char* buffer, std::size_t size) {
  HostFile* f = file(handle);
  return f ? f->read(buffer, size) : -EBADF;
}

long HostDisk::write(int handle, const char* buffer, std::size_t size) {
  HostFile* f = file(handle);
  return f ? f->write(buffer, size) : -EBADF;
}

int HostDisk::sync(int handle) {
  HostFile* f = file(handle);
  return f ? f->sync() : EBADF;
}

int HostDisk::set_permissions(int handle, uint32_t permissions) {
  HostFile* f = file(handle);
  return f ? f->set_permissions(permissions) : EBADF;
}

int HostDisk::set_owner(int handle, uint32_t owner, uint32_t group) {
  HostFile* f = file(handle);
  return f ? f->set_owner(owner, group) : EBADF;
}

int HostDisk::attributes(int handle, std::vector<HostAttribute>& out) {
  // Emptied before the handle is looked up, so that an EBADF leaves no attributes of an earlier
  // file behind.
  out.clear();
  HostFile* f = file(handle);
  return f ? f->attributes(out) : EBADF;
}

int HostDisk::set_attribute(int handle, const std::string& name, const std::string& value) {
  HostFile* f = file(handle);
  return f ? f->set_attribute(name, value) : EBADF;
}

int HostDisk::try_lock(int handle) {
  HostFile* f = file(handle);
  return f ? f->try_lock() : EBADF;
}

int HostDisk::wait_lock(int handle, const sigset_t& open) {
  HostFile* f = file(handle);
  return f ? f->wait_lock(open) : EBADF;
}

int HostDisk::start_writeback(int handle, uint64_t offset, uint64_t length) {
  HostFile* f = file(handle);
  return f ? f->start_writeback(offset, length) : EBADF;
}

}  // namespace bultex
