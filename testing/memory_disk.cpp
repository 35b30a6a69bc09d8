#include "testing/memory_disk.h"

#include <new>

namespace bultex {

MemoryDisk::MemoryDisk(const std::string& working_directory)
    : MemoryHost(working_directory), HostDisk(static_cast<MemoryHost&>(*this)) {}

MemoryDisk::~MemoryDisk() = default;

void MemoryDisk::set_running_user(uint32_t uid) {
  MemoryHost::set_running_user(uid);
  renew();
}

void MemoryDisk::set_working_directory(const std::string& path) {
  MemoryHost::set_working_directory(path);
  renew();
}

void MemoryDisk::fail_next(Op op, std::string path_part, int err, int count) {
  faults_.push_back(Fault{op, std::move(path_part), err, count});
}

void MemoryDisk::throw_next(Op op, std::string path_part) {
  faults_.push_back(Fault{op, std::move(path_part), kThrows, 1});
}

void MemoryDisk::fail_after(Op op, std::string path_part, int passes, int err) {
  faults_.push_back(Fault{op, std::move(path_part), err, 1, passes});
}

int MemoryDisk::fault(Op op, const std::string& path, const std::string& other) {
  for (Fault& f : faults_) {
    if (f.op != op || f.count <= 0) continue;
    if (!f.path_part.empty() && path.find(f.path_part) == std::string::npos &&
        other.find(f.path_part) == std::string::npos) {
      continue;
    }
    if (f.passes > 0) {
      --f.passes;
      continue;
    }
    --f.count;
    if (f.err == kThrows) throw std::bad_alloc();
    return f.err;
  }
  return 0;
}

int MemoryDisk::fault_at(Op op, int handle, const std::string& other) {
  const std::string* path = file_path(handle);
  return path ? fault(op, *path, other) : 0;  // no open file: the disk's EBADF
}

int MemoryDisk::stat(const std::string& path, HostStat& out) {
  if (const int err = fault(Op::stat, path)) return err;
  return HostDisk::stat(path, out);
}

int MemoryDisk::stat_handle(int handle, HostStat& out) {
  if (const int err = fault_at(Op::stat_handle, handle)) return err;
  return HostDisk::stat_handle(handle, out);
}

int MemoryDisk::look(const std::string& path, HostStat& out) {
  if (const int err = fault(Op::look, path)) return err;
  return HostDisk::look(path, out);
}

int MemoryDisk::real_path(const std::string& path, std::string& out) {
  if (const int err = fault(Op::real_path, path)) return err;
  return HostDisk::real_path(path, out);
}

int MemoryDisk::list(const std::string& dir, std::string& names, std::vector<EntryKind>& kinds) {
  if (const int err = fault(Op::list, dir)) return err;
  return HostDisk::list(dir, names, kinds);
}

int MemoryDisk::dos_attributes(const std::string& path, std::string& out) {
  if (const int err = fault(Op::dos_attributes, path)) return err;
  return HostDisk::dos_attributes(path, out);
}

int MemoryDisk::entry_attributes(const std::string& path, std::string& out) {
  if (const int err = fault(Op::dos_attributes, path)) return err;
  return HostDisk::entry_attributes(path, out);
}

int MemoryDisk::open(const std::string& path, HostOpen how, int& handle) {
  if (const int err = fault(Op::open, path)) return err;
  return HostDisk::open(path, how, handle);
}

int MemoryDisk::open_unnamed(const std::string& dir, int& handle) {
  if (const int err = fault(Op::open_unnamed, dir)) return err;
  return HostDisk::open_unnamed(dir, handle);
}

int MemoryDisk::link_unnamed(int handle, const std::string& path) {
  if (file_path(handle) != nullptr) {
    if (const int err = fault(Op::link_unnamed, path)) return err;
  }
  return HostDisk::link_unnamed(handle, path);
}

long MemoryDisk::read(int handle, char* buffer, std::size_t size) {
  if (const int err = fault_at(Op::read, handle)) {
    ++read_calls_;
    return -err;
  }
  return HostDisk::read(handle, buffer, size);
}

long MemoryDisk::write(int handle, const char* buffer, std::size_t size) {
  if (const int err = fault_at(Op::write, handle)) return -err;
  return HostDisk::write(handle, buffer, size);
}

int MemoryDisk::set_attribute(int handle, const std::string& name, const std::string& value) {
  if (const int err = fault_at(Op::set_attribute, handle, name)) return err;
  return HostDisk::set_attribute(handle, name, value);
}

int MemoryDisk::sync(int handle) {
  if (const int err = fault_at(Op::sync, handle)) return err;
  return HostDisk::sync(handle);
}

int MemoryDisk::set_owner(int handle, uint32_t owner, uint32_t group) {
  if (const int err = fault_at(Op::set_owner, handle)) return err;
  return HostDisk::set_owner(handle, owner, group);
}

int MemoryDisk::close(int handle) {
  const int err = fault_at(Op::close, handle);
  const int closed = HostDisk::close(handle);  // released all the same
  return err ? err : closed;
}

int MemoryDisk::rename(const std::string& from, const std::string& to) {
  if (const int err = fault(Op::rename, from, to)) return err;
  return HostDisk::rename(from, to);
}

int MemoryDisk::exchange(const std::string& a, const std::string& b) {
  if (const int err = fault(Op::rename, a, b)) return err;
  return HostDisk::exchange(a, b);
}

int MemoryDisk::link(const std::string& from, const std::string& to) {
  if (const int err = fault(Op::link, from, to)) return err;
  return HostDisk::link(from, to);
}

int MemoryDisk::unlink(const std::string& path) {
  if (const int err = fault(Op::unlink, path)) return err;
  return HostDisk::unlink(path);
}

int MemoryDisk::sync_directory(const std::string& dir) {
  if (const int err = fault(Op::sync_directory, dir)) return err;
  return HostDisk::sync_directory(dir);
}

int MemoryDisk::open_lock_file(const std::string& path, int& handle, bool& made) {
  made = false;
  if (const int err = fault(Op::open_lock_file, path)) return err;
  return HostDisk::open_lock_file(path, handle, made);
}

int MemoryDisk::try_lock(int handle) {
  if (const int err = fault_at(Op::try_lock, handle)) return err;
  return HostDisk::try_lock(handle);
}

int MemoryDisk::names_lock_file(int handle, const std::string& path) {
  if (file_path(handle) != nullptr) {
    if (const int err = fault(Op::stat, path)) return err;
  }
  return HostDisk::names_lock_file(handle, path);
}

int MemoryDisk::remove_lock_file(int handle, const std::string& path) {
  if (file_path(handle) != nullptr) {
    if (const int err = fault(Op::unlink, path)) return err;
  }
  return HostDisk::remove_lock_file(handle, path);
}

int MemoryDisk::become_user(uint32_t user, uint32_t group) {
  if (const int err = fault(Op::become_user, "")) return err;
  return HostDisk::become_user(user, group);
}

int MemoryDisk::directory_times(const std::string& dir, DirTimes& out) {
  if (const int err = fault(Op::directory_times, dir)) return err;
  return HostDisk::directory_times(dir, out);
}

}  // namespace bultex
