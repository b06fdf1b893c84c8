// Small helpers shared by the files of the Win32 layer: the program's 8-bit
// names and the system's UTF-16 ones, the system's error codes as the
// program's, file times, handles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vu::win32 {

// The program's bytes (the ANSI code page, Windows-1252 on a western system)
// as the UTF-16 text of the wide calls, and back. A character that the code
// page lacks becomes the code page's stand-in ("?"), as the ANSI calls give it.
std::wstring toWide(std::string_view text);
std::string fromWide(std::wstring_view text);
// UTF-16 as UTF-8, the form in which the name matcher compares letters.
std::string utf8FromWide(std::wstring_view text);

// Maps a Windows error code to the program's I/O code; one the program has
// no text for stays as it is.
int ioCodeFromWinError(DWORD error) noexcept;
// The same for the failure of a write or a flush: a device fault there is a
// write fault.
int ioCodeFromWriteError(DWORD error) noexcept;
// Throws EInOutError for the error code (mapped); GetLastError() by default.
[[noreturn]] void throwWinError(DWORD error = ::GetLastError());
[[noreturn]] void throwWriteError(DWORD error = ::GetLastError());

// A file time (UTC) in local time, packed in the MS-DOS format and clamped.
int32_t packFileTime(const FILETIME& utc);
// A file time as nanoseconds since 1601, for content identities.
int64_t fileTimeNs(const FILETIME& time);

// An open handle, closed with the object.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// True for a path that names its drive or starts at a root: "C:...",
// "\..." (the current drive's root, or a network path "\\server\share").
bool isAbsolutePath(std::string_view path);
// The directory part of a path ("." for a bare name, "C:\" for a name in a
// drive's root) and its last component.
std::string directoryOf(const std::string& path);
std::string nameOf(const std::string& path);

// The attributes of a path as the system stores them, without following a
// reparse point; INVALID_FILE_ATTRIBUTES with the error in GetLastError().
DWORD storedAttributes(const std::wstring& path);

// The read-only attribute holds also where the system lets a writer through
// (Wine for root, a rename over a read-only file): an existing path that is
// read-only or a directory is not written (code 5). Gives 0 when the path
// exists and may be written, else the error of the lookup
// (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing one).
// throws EInOutError
DWORD refuseReadOnlyTarget(const std::wstring& path);
inline bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace vu::win32

namespace vu {

// A Windows date or time picture of the regional settings ("dd.MM.yyyy",
// "h:mm:ss tt") in the strftime form that DateTimeFormat takes.
std::string strftimeFromWindowsPicture(std::string_view picture);

}  // namespace vu
