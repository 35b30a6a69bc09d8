// What a host's file system may lack, each with the errors by which a call says so and the way
// the services go on without it. The memory disk's refuse_* knobs make a disk lack each of them.
#pragma once

#include <cerrno>

namespace bultex::host_lacks {

// Unnamed files (open_unnamed; overlayfs before Linux 6.6): a page is built in a named hidden
// temporary instead.
inline bool unnamed_files(int err) {
  return err == EISDIR || err == EOPNOTSUPP || err == EINVAL;
}

// The swap of two names in one step (exchange; NFS, CIFS, many FUSE file systems): the earlier
// page is kept by a backup while its replacement takes its name.
inline bool exchange(int err) {
  return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// Hard links (link; vfat, exfat), or a second one for this file: the backup is the earlier page
// itself, renamed just before its replacement takes its name.
inline bool hard_links(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == EMLINK;
}

// Extended attributes: a replacement has none to keep, and sets none.
inline bool attributes(int err) {
  return err == ENOTSUP || err == EOPNOTSUPP;
}

// File locks: nothing can be locked there.
inline bool locks(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

}  // namespace bultex::host_lacks
