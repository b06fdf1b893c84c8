// The system's error numbers as the program's I/O codes, whose German texts
// the program shows (Errors.h).
#pragma once

namespace vu {

// Maps an errno value to the program's I/O code; one the program has no
// text for stays as it is. EIO is a read fault of the device here: its
// number is that of the program's own code 5.
int ioCodeFromErrno(int err) noexcept;
// The same for the failure of a write, a flush or a sync: EIO is a write
// fault of the device there.
int ioCodeFromWriteErrno(int err) noexcept;

// Throws EInOutError for the errno value (mapped).
[[noreturn]] void throwErrno(int err);
// Throws EInOutError for the errno value of a failed write (mapped).
[[noreturn]] void throwWriteErrno(int err);

}  // namespace vu
