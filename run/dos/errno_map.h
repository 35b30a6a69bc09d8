// System errors as conditions. EINTR never gets here: the seam makes an interrupted call again.
#pragma once

#include <cerrno>

namespace bultex {

// Which part of a name the failing call was about: a missing entry is a missing file (53) in
// the one case, a missing directory (76) in the other.
enum class ErrnoSubject { file, directory };

//   ENOENT                      => 53 for a file, 76 for a directory
//   ENOTDIR, ELOOP              => 76
//   EACCES, EPERM, ETXTBSY, EBUSY, EISDIR => 75
//   EROFS, EAGAIN               => 70
//   ENOSPC, EDQUOT, EFBIG       => 61
//   EMFILE, ENFILE              => 67
//   EIO                         => 57
//   ENAMETOOLONG                => 64
//   ENOMEM                      => 14
//   anything else               => 75
int condition_for_errno(int err, ErrnoSubject subject = ErrnoSubject::file);

// A call the system could not carry out for lack of handles or memory (EMFILE, ENFILE, ENOMEM):
// a failure wherever it happens, never taken for an empty answer (a search that found nothing).
bool out_of_resources(int err);

// Raises the condition for err.
[[noreturn]] void fail_errno(int err, ErrnoSubject subject = ErrnoSubject::file);

}  // namespace bultex
