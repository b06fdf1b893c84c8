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
    case EBUSY:
    case ETXTBSY: return ioAccessDenied;
    case ENOSPC:
    case EDQUOT: return ioDiskFull;
    default: return err;
    }
}

void throwErrno(int err) { throw EInOutError(ioCodeFromErrno(err)); }

}  // namespace vu
