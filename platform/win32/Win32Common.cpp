/*
 * Converts between what the wide Win32 calls use and what the program keeps: text, error codes,
 * file times and paths. Two code-page helpers carry the text conversions, and the throwing
 * functions send a system error through the mapping functions before it leaves as EInOutError. The
 * path functions work on the text alone, while the attribute functions ask the file system. No
 * state is kept here, but the system's last error is read right after a failed lookup.
 */
#include "platform/win32/Win32Common.h"

#include "platform/DosTime.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace vu::win32 {
namespace {

std::wstring wideFrom(UINT codePage, std::string_view text) {
    // The system call rejects a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    // The first call has no buffer and only counts. The length is passed explicitly, so n includes
    // no terminating zero and the string fits exactly.
    const int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrowTo(UINT codePage, std::wstring_view text) {
    if (text.empty()) return {};
    // Counted, not assumed: "ä" is one UTF-16 unit but two bytes in UTF-8.
    const int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

}  // namespace

std::wstring toWide(std::string_view text) { return wideFrom(CP_ACP, text); }
std::string fromWide(std::wstring_view text) { return narrowTo(CP_ACP, text); }
std::string utf8FromWide(std::wstring_view text) { return narrowTo(CP_UTF8, text); }

int ioCodeFromWinError(DWORD error) noexcept {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return ioFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ioPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return ioTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED: return ioAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
        return ioDiskFull;
    case ERROR_HANDLE_EOF: return ioReadPastEnd;
    case ERROR_WRITE_PROTECT: return ioWriteProtected;
    case ERROR_WRITE_FAULT: return ioDeviceWriteFault;
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_IO_DEVICE: return ioDeviceReadFault;
    default: return static_cast<int>(error);
    }
}

int ioCodeFromWriteError(DWORD error) noexcept {
    return error == ERROR_IO_DEVICE || error == ERROR_CRC ? ioDeviceWriteFault : ioCodeFromWinError(error);
}

void throwWinError(DWORD error) { throw EInOutError(ioCodeFromWinError(error)); }
void throwWriteError(DWORD error) { throw EInOutError(ioCodeFromWriteError(error)); }

int32_t packFileTime(const FILETIME& utc) {
    FILETIME local {};
    SYSTEMTIME st {};
    // A time that cannot be converted becomes 1 January 1980, the earliest date the MS-DOS format
    // holds.
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToSystemTime(&local, &st))
        return packDosTime(LocalDateTime{1980, 1, 1});
    return packDosTime(LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, 0});
}

int64_t fileTimeNs(const FILETIME& time) {
    // The halves join into one count of 100 ns ticks; 10,000,000 ticks make 1,000,000,000 ns, one
    // second.
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<int64_t>(ticks * 100);
}

bool isAbsolutePath(std::string_view path) {
    return (!path.empty() && (path[0] == '\\' || path[0] == '/')) || (path.size() >= 2 && path[1] == ':');
}

std::string directoryOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    // Without a separator, "C:a.txt" gives "C:" and "a.txt" gives ".".
    if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // A root keeps its separator: "C:\a.txt" has cut 2 and gives "C:\", since a bare "C:" means
    // the drive's current directory.
    if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

std::string nameOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    // Matches directoryOf: "C:a.txt" gives "a.txt". A path ending in a separator gives an empty
    // name.
    if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(cut + 1);
}

DWORD storedAttributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

DWORD refuseReadOnlyTarget(const std::wstring& path) {
    const DWORD attr = storedAttributes(path);
    // A failed lookup is returned, not thrown, so that a caller can tell a missing target with
    // isMissing.
    if (attr == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    if (attr & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) throw EInOutError(ioAccessDenied);
    return 0;
}

}  // namespace vu::win32
