/*
 * Folds errno values into the I/O codes that EInOutError carries; both throwing helpers map first,
 * differing only in how they read EIO.
 */
#include "platform/posix/PosixErrors.h"

#include <cerrno>

#include "platform/Errors.h"

namespace vu {

int ioCodeFromErrno(int err) noexcept {
    switch (err) {
    case ENOENT: return ioFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return ioPathNotFound;
    case EMFILE:
    case ENFILE: return ioTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    // createIn raises EBUSY for a temporary that a live run holds, so that refusal surfaces as
    // access denied.
    case EBUSY:
    case ETXTBSY: return ioAccessDenied;
    case ENOSPC:
    case EDQUOT: return ioDiskFull;
    case EIO: return ioDeviceReadFault;
    default: return err;
    }
}

int ioCodeFromWriteErrno(int err) noexcept { return err == EIO ? ioDeviceWriteFault : ioCodeFromErrno(err); }

void throwErrno(int err) { throw EInOutError(ioCodeFromErrno(err)); }

void throwWriteErrno(int err) { throw EInOutError(ioCodeFromWriteErrno(err)); }

}  // namespace vu
