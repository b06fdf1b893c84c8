// The system's error numbers as the program's I/O codes, whose German texts
// the program shows (Errors.h).
#pragma once

namespace vu {

// Maps an errno value to the program's I/O code; one the program has no
// text for stays as it is.
int ioCodeFromErrno(int err) noexcept;

// Throws EInOutError for the errno value (mapped).
[[noreturn]] void throwErrno(int err);

}  // namespace vu
