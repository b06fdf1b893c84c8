// The data files, the protocol file, the sources of copies and the status of
// a single path.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/win32/Win32Common.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Files.h"

namespace vu {

using win32::Handle;
using win32::throwWinError;
using win32::throwWriteError;
using win32::toWide;

namespace {

// A data file or the protocol file is a file on a disk: a directory is
// refused by the open itself, a pipe or a device here (code 5).
Handle openDataFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    const SystemPath p(path);
    const std::wstring wide = toWide(p.str());
    const DWORD lookup = win32::refuseReadOnlyTarget(wide);
    if (lookup != 0 && !(win32::isMissing(lookup) && disposition != OPEN_EXISTING)) throwWinError(lookup);
    Handle h(::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) throwWinError();
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw EInOutError(ioAccessDenied);
    return h;
}

class Win32RecordFile final : public IRecordFile {
public:
    explicit Win32RecordFile(Handle h) : h_(std::move(h)) {}

    uint64_t sizeInBytes() override {
        LARGE_INTEGER size {};
        if (!::GetFileSizeEx(h_.get(), &size)) throwWinError();
        return static_cast<uint64_t>(size.QuadPart);
    }

    void read(void* record, std::size_t size) override {
        auto* p = static_cast<char*>(record);
        std::size_t done = 0;
        while (done < size) {
            DWORD n = 0;
            if (!::ReadFile(h_.get(), p + done, static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30)), &n,
                            nullptr))
                throwWinError();
            if (n == 0) throw EInOutError(ioReadPastEnd);
            done += n;
        }
    }

    void write(const void* record, std::size_t size) override {
        DWORD n = 0;
        if (!::WriteFile(h_.get(), record, static_cast<DWORD>(size), &n, nullptr)) throwWriteError();
        if (n < size) throw EInOutError(ioDiskFull);
    }

    void close() override {
        if (!h_.valid()) throw EInOutError(ioFileNotAssigned);
        if (!::CloseHandle(h_.release())) throwWriteError();
    }

private:
    Handle h_;
};

// The protocol: every line goes to the system as it is written, whose cache
// writes it to the disk within a second or two (the lazy writer); others may
// read the file meanwhile, no one else may write it.
class Win32TextFile final : public ITextFile {
public:
    explicit Win32TextFile(Handle h) : h_(std::move(h)) {}

    void writeLine(const std::string& line) override {
        if (!h_.valid()) throw EInOutError(ioFileNotAssigned);
        std::string text = line;
        text += "\r\n";
        DWORD n = 0;
        if (!::WriteFile(h_.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) throwWriteError();
        if (n < text.size()) throw EInOutError(ioDiskFull);
    }

    void close() override {
        if (!h_.valid()) throw EInOutError(ioFileNotAssigned);
        if (!::CloseHandle(h_.release())) throwWriteError();
    }

private:
    Handle h_;
};

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

void cutToLengthZero(const Handle& h) {
    LARGE_INTEGER zero {};
    if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get())) throwWriteError();
}

// What a status lookup tells of a path, following a reparse point to what it
// leads to: its stored attributes with faSymLink for the point itself and
// faSysFile for one that leads nowhere, the time and size of the file behind.
struct Looked {
    DWORD attributes = 0;
    int64_t size = 0;
    FILETIME written {};
};

std::optional<Looked> lookUp(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    Looked looked{data.dwFileAttributes,
                  static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow),
                  data.ftLastWriteTime};
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) win32::followReparsePoint(path, looked.attributes,
                                                                                        looked.size, looked.written);
    if (looked.attributes & FILE_ATTRIBUTE_DIRECTORY) looked.size = 0;
    return looked;
}

}  // namespace

namespace win32 {

void followReparsePoint(const std::wstring& path, DWORD& attributes, int64_t& size, FILETIME& written) {
    Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) {
        // Leads nowhere: a system entry, no directory, no length.
        attributes = (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_SYSTEM;
        size = 0;
        return;
    }
    attributes = (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    written = info.ftLastWriteTime;
}

int32_t attributeValue(DWORD stored) {
    return static_cast<int32_t>(stored & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                          FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE |
                                          FILE_ATTRIBUTE_REPARSE_POINT));
}

std::optional<FileStatus> timeAndSize(const std::wstring& path) {
    const std::optional<Looked> looked = lookUp(path);
    if (!looked) return std::nullopt;
    return FileStatus{attributeValue(looked->attributes) & (faDirectory | faSymLink), looked->size,
                      packFileTime(looked->written)};
}

std::optional<FileIdentity> identityOf(const std::wstring& path, DWORD flags) {
    Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
    BY_HANDLE_FILE_INFORMATION info {};
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// --- the source of a copy ----------------------------------------------------

Win32InputFile::Win32InputFile(Handle h) : h_(std::move(h)) {}

std::size_t Win32InputFile::readFromSystem(void* buffer, std::size_t size) {
    DWORD n = 0;
    if (!::ReadFile(h_.get(), buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n, nullptr)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        throwWinError(error);
    }
    return n;
}

std::size_t Win32InputFile::read(void* buffer, std::size_t size) {
    if (!h_.valid()) throw EInOutError(ioFileNotAssigned);
    if (at_ == used_ && size >= kFileBufferSize) return readFromSystem(buffer, size);
    if (at_ == used_) {
        if (buffer_.empty()) buffer_.resize(kFileBufferSize);
        used_ = readFromSystem(buffer_.data(), buffer_.size());
        at_ = 0;
    }
    const std::size_t n = std::min(size, used_ - at_);
    std::memcpy(buffer, buffer_.data() + at_, n);
    at_ += n;
    return n;
}

void Win32InputFile::close() {
    if (!h_.valid()) throw EInOutError(ioFileNotAssigned);
    ::CloseHandle(h_.release());
}

std::size_t Win32InputFile::takeBuffered(char* out, std::size_t size) {
    const std::size_t n = std::min(size, used_ - at_);
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    return n;
}

}  // namespace win32

std::unique_ptr<IRecordFile> Win32FileSystem::createRecordFile(const std::string& path) {
    Handle h = openDataFile(path, kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
    cutToLengthZero(h);
    return std::make_unique<Win32RecordFile>(std::move(h));
}

std::unique_ptr<IRecordFile> Win32FileSystem::openRecordFile(const std::string& path) {
    return std::make_unique<Win32RecordFile>(openDataFile(path, kReadWrite, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                          OPEN_EXISTING));
}

std::unique_ptr<ITextFile> Win32FileSystem::createTextFile(const std::string& path) {
    // Held against other writers from the open on, before anything is cut.
    Handle h = openDataFile(path, kReadWrite, FILE_SHARE_READ, OPEN_ALWAYS);
    cutToLengthZero(h);
    return std::make_unique<Win32TextFile>(std::move(h));
}

std::unique_ptr<ITextFile> Win32FileSystem::appendTextFile(const std::string& path) {
    Handle h = openDataFile(path, kReadWrite, FILE_SHARE_READ, OPEN_EXISTING);
    LARGE_INTEGER zero {};
    if (!::SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) throwWinError();
    return std::make_unique<Win32TextFile>(std::move(h));
}

bool Win32FileSystem::fileExists(const std::string& path) {
    const SystemPath p(path);
    const DWORD attr = win32::storedAttributes(toWide(p.str()));
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<FileStatus> Win32FileSystem::fileStatus(const std::string& path) {
    const SystemPath p(path);
    const std::optional<Looked> looked = lookUp(toWide(p.str()));
    if (!looked) return std::nullopt;
    return FileStatus{win32::attributeValue(looked->attributes), looked->size, win32::packFileTime(looked->written)};
}

std::optional<FileStatus> Win32FileSystem::fileTimeAndSize(const std::string& path) {
    const SystemPath p(path);
    return win32::timeAndSize(toWide(p.str()));
}

std::optional<FileIdentity> Win32FileSystem::directoryIdentity(const std::string& path) {
    const SystemPath p(path);
    return win32::identityOf(toWide(systemDirectoryPath(p.str())), 0);
}

std::string Win32FileSystem::currentDirectory() {
    const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(n, dir.data());
    if (got == 0 || got >= n) throwWinError();
    dir.resize(got);
    return win32::fromWide(dir);
}

std::unique_ptr<IInputFile> Win32FileSystem::openForReading(const std::string& path, SourceHint) {
    const SystemPath p(path);
    // Others may go on reading and writing the source while it is copied.
    Handle h(::CreateFileW(toWide(p.str()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) throwWinError();
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw EInOutError(ioAccessDenied);
    return std::make_unique<win32::Win32InputFile>(std::move(h));
}

int Win32FileSystem::setAttributes(const std::string& path, int32_t attr) {
    const SystemPath p(path);
    const DWORD value = static_cast<DWORD>(attr) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
    if (::SetFileAttributesW(toWide(p.str()).c_str(), value == 0 ? FILE_ATTRIBUTE_NORMAL : value)) return 0;
    return win32::ioCodeFromWinError(::GetLastError());
}

bool Win32FileSystem::forceDirectories(const std::string& path) {
    const SystemPath resolved(path);
    std::string p = resolved.str();
    while (p.size() > 3 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    // A bare drive letter with its colon, or less, counts as there.
    if (p.size() < 3) return true;
    const std::wstring wide = toWide(p);
    DWORD attr = win32::storedAttributes(wide);
    if (attr != INVALID_FILE_ATTRIBUTES) return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::string parent = win32::directoryOf(p);
    if (parent != p && parent != "." && !forceDirectories(parent)) return false;
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    attr = win32::storedAttributes(wide);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

// --- the data directory's lock -----------------------------------------------

namespace {

// A named object of the system, named by the directory's identity: it lives
// while a handle of it is open, in this process or another, and the system
// closes the handles of a process however that ends.
class Win32DirectoryLock final : public IDirectoryLock {
public:
    explicit Win32DirectoryLock(Handle h) : h_(std::move(h)) {}

private:
    Handle h_;
};

}  // namespace

std::unique_ptr<IDirectoryLock> Win32FileSystem::lockDirectory(const std::string& path) {
    const SystemPath p(path);
    const std::wstring wide = toWide(systemDirectoryPath(p.str()));
    const std::optional<FileIdentity> id = win32::identityOf(wide, 0);
    if (!id) {
        const DWORD attr = win32::storedAttributes(wide);
        throwWinError(attr == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY);
    }
    wchar_t name[96];
    std::swprintf(name, 96, L"Global\\VU_Dadavizav-%08llx-%016llx", static_cast<unsigned long long>(id->volume),
                  static_cast<unsigned long long>(id->fileNumber));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    if (!mutex) throwWinError();
    Handle held(mutex);
    if (::GetLastError() == ERROR_ALREADY_EXISTS) throw EInOutError(ioAccessDenied);
    return std::make_unique<Win32DirectoryLock>(std::move(held));
}

// --- durability --------------------------------------------------------------

// Copies are not flushed one by one: each flush would wait for the disk's
// own cache as well. The run's closing sync flushes the whole volume of the
// target instead, which needs the right to open the volume; where the
// program lacks it (an ordinary user on a fixed disk) the copies are left to
// the system's lazy writer, which writes them within seconds. The data files
// are flushed one by one before they take their names (Durability::Synced).
int Win32FileSystem::syncFileSystem(const std::string& path) {
    const SystemPath resolved(path);
    const std::string& p = resolved.str();
    if (p.size() < 2 || p[1] != ':') return 0;
    const std::wstring volume = L"\\\\.\\" + toWide(p.substr(0, 2));
    Handle h(::CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return 0;
    if (!::FlushFileBuffers(h.get())) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ? 0 : win32::ioCodeFromWriteError(error);
    }
    return 0;
}

}  // namespace vu
