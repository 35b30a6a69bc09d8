/*
 * Reduces system error numbers to the conditions the program raises, with one switch as the single
 * place for the mapping. The default label gives unlisted numbers a condition too.
 */
#include "run/dos/errno_map.h"

#include <cerrno>

#include "run/failure.h"

namespace bultex {

int condition_for_errno(int err, ErrnoSubject subject) {
  switch (err) {
    case ENOENT:
      return subject == ErrnoSubject::file ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ELOOP:
      return kPathNotFound;
    case EROFS:
    // The two names may share one number, and duplicate case labels do not compile, so the second
    // label appears only where they differ.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EIO:
      return kDeviceIoError;
    case ENAMETOOLONG:
      return kBadFileName;
    case ENOMEM:
      return kOutOfStringSpace;
    default:  // EACCES, EPERM, ETXTBSY, EBUSY, EISDIR and whatever else refuses access
      return kPathFileAccessError;
  }
}

bool out_of_resources(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM;
}

void fail_errno(int err, ErrnoSubject subject) {
  fail(condition_for_errno(err, subject));
}

}  // namespace bultex
