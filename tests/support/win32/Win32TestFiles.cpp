/*
 * Makes and changes files and directories through the wide Win32 calls, for the states that tests
 * need. Paths come in as ANSI texts and pass through wide() at each call. Most helpers throw
 * std::runtime_error when the system refuses, while pathExists(), entryState() and
 * markHiddenAndSystem() report it in their result. Changes of attributes read the present ones
 * first, so that the other bits survive.
 */
#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/win32/WideText.h"
#include "support/TestFiles.h"

namespace vu::test {
namespace {

DWORD attributesOf(const std::string& path) {
    const DWORD a = ::GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) throw std::runtime_error("cannot read the attributes of " + path);
    return a;
}

void setAttributes(const std::string& path, DWORD attributes) {
    // With the last bit cleared, as from read-only alone to 0, FILE_ATTRIBUTE_NORMAL stands for no
    // attributes.
    if (!::SetFileAttributesW(wide(path).c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
        throw std::runtime_error("cannot set the attributes of " + path);
}

}  // namespace

bool runsUnderWine() {
    // ntdll is loaded in every process, so its handle is enough; Wine's own ntdll exports this
    // extra function.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

void makeDirectory(const std::string& path) {
    if (!::CreateDirectoryW(wide(path).c_str(), nullptr)) throw std::runtime_error("cannot make the directory " + path);
}

bool pathExists(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void setReadOnly(const std::string& path, bool readOnly) {
    const DWORD a = attributesOf(path);
    setAttributes(path, readOnly ? a | FILE_ATTRIBUTE_READONLY : a & ~DWORD(FILE_ATTRIBUTE_READONLY));
}

bool markHiddenAndSystem(const std::string& path, bool hidden, bool system) {
    // Both bits are cleared first, so the flags give the final state: a hidden file with hidden
    // false and system true ends as system only. A refused change gives false, but unreadable
    // attributes throw.
    DWORD a = attributesOf(path) & ~DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (hidden) a |= FILE_ATTRIBUTE_HIDDEN;
    if (system) a |= FILE_ATTRIBUTE_SYSTEM;
    return ::SetFileAttributesW(wide(path).c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

void setFileSize(const std::string& path, std::uint64_t size) {
    const HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // The end of the file is set at the file pointer, so the pointer moves first; this cuts or
    // extends the file.
    const BOOL ok = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot resize " + path);
}

void setLastWriteTime(const std::string& path, std::int64_t secondsSinceEpoch) {
    // Backup semantics let a directory be opened too, and the right to write attributes is enough
    // for a read-only file.
    const HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
    // 100-nanosecond steps since 1601-01-01.
    const unsigned long long ticks = (static_cast<unsigned long long>(secondsSinceEpoch) + 11644473600ULL) * 10000000ULL;
    // Second 0 of 1970 gives 116444736000000000 ticks, split into halves. Times before 1970 work
    // as well: -1 wraps in the unsigned sum to 11644473599 seconds.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The creation time is left alone; last access and last write get the same time.
    const BOOL ok = ::SetFileTime(h, nullptr, &ft, &ft);
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot touch " + path);
}

// One text of attributes, size and last write in ticks, to compare an entry before and after: "32
// 5 ..." is a file of 5 bytes with the archive bit. Any failure to read it gives "missing".
std::string entryState(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return "missing";
    return std::to_string(data.dwFileAttributes) + " " +
           std::to_string((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) + " " +
           std::to_string((static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime);
}

void setEnvironment(const std::string& name, const std::string* value) {
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

std::string anyLengthPath(const std::string& path) {
    // C:\a becomes \\?\C:\a, which lifts the MAX_PATH limit but also stops Windows from resolving
    // "/" or "..". Relative paths and those already prefixed come back unchanged.
    if (path.size() > 2 && path[1] == ':' && path[2] == '\\') return "\\\\?\\" + path;
    return path;
}

std::string systemTemporaryDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    // A buffer too small gives the size needed instead of the length, hence the upper bound.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("no directory for temporary files");
    std::wstring path(buffer, n);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return narrow(path);
}

std::string makeUniqueDirectory(const std::string& parent, const std::string& prefix) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = parent + "\\" + prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(++counter) + "-" + std::to_string(::GetTickCount64() % 100000);
        // Creating is itself the test for a free name, with no gap between check and use. A name
        // already taken is tried again with the next counter; another error ends the loop at once.
        if (::CreateDirectoryW(wide(path).c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("cannot make a temporary directory in " + parent);
}

}  // namespace vu::test
