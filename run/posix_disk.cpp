// Placeholder until the real seam lands.
#include "run/posix_disk.h"

#include <cerrno>

namespace bultex {
// The int calls return the error number itself, with 0 for success, and leave their output
// arguments untouched here.
int PosixDisk::stat(const std::string&, HostStat&) { return ENOSYS; }
int PosixDisk::is_symlink(const std::string&, bool&) { return ENOSYS; }
int PosixDisk::real_path(const std::string&, std::string&) { return ENOSYS; }
int PosixDisk::list(const std::string&, std::vector<std::string>&) { return ENOSYS; }
int PosixDisk::dos_attributes(const std::string&, std::string&) { return ENOSYS; }
int PosixDisk::open(const std::string&, HostOpen, int&) { return ENOSYS; }
// A long result carries a byte count, so the error is negated; a positive ENOSYS would read as
// that many bytes transferred.
long PosixDisk::read(int, char*, std::size_t) { return -ENOSYS; }
long PosixDisk::write(int, const char*, std::size_t) { return -ENOSYS; }
int PosixDisk::sync(int) { return ENOSYS; }
int PosixDisk::close(int) { return ENOSYS; }
int PosixDisk::rename(const std::string&, const std::string&) { return ENOSYS; }
int PosixDisk::unlink(const std::string&) { return ENOSYS; }
int PosixDisk::working_directory(std::string&) { return ENOSYS; }
int PosixDisk::lock(const std::string&, bool, int&) { return ENOSYS; }
// There is no result to report through, and lock above hands out no handle that would need
// releasing.
void PosixDisk::release_lock(int) {}
}  // namespace bultex
