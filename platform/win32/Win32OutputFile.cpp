// Fail-safe output files. The new content is written into a temporary file
// in the target's directory, ".~" + name + ".vutmp", that the system deletes
// when its handle is closed (its delete disposition is set at once): a run
// that dies or is killed leaves nothing behind, and nothing partial ever
// stands under the target's name. Publishing takes the disposition back and
// renames the file over the target by its handle, in one step; only a kill
// in the moment between the two leaves the temporary, complete, which the
// next copy of that name removes, or the walk through its directory.
//
// While it is written the temporary is open without FILE_SHARE_DELETE, so
// that no one can delete it or take its name: a temporary that can be
// deleted is not a live run's.
//
// Durability: a copy is not flushed to its device on its own (see
// syncFileSystem for the run's closing sync); a data file
// (Durability::Synced) is flushed with FlushFileBuffers before it takes its
// name.
//
// The copies made ahead have no name of their target yet: each is a
// delete-on-close temporary of its own, ".~" + process + "-" + number +
// ".vutmp", in the target directory or, while that is missing, its nearest
// existing parent, and takes its target's name as a copy made in turn does,
// by the rename of its handle (across directories where it was made in a
// parent). Dropped, or its run killed, it goes with its handle.
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/win32/Win32Common.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32FileSystem.h"

namespace vu {
namespace {

using win32::Handle;
using win32::throwWinError;
using win32::throwWriteError;
using win32::toWide;

constexpr const wchar_t* kTemporaryPrefix = L".~";
constexpr const wchar_t* kTemporarySuffix = L".vutmp";

bool setDeleteOnClose(HANDLE h, bool on) {
    FILE_DISPOSITION_INFO info {};
    info.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

class Win32OutputFile final : public IOutputFile {
public:
    Win32OutputFile(Handle h, std::wstring temporary, std::wstring target, bool deleteOnClose, Durability durability)
        : h_(std::move(h)),
          temporary_(std::move(temporary)),
          target_(std::move(target)),
          deleteOnClose_(deleteOnClose),
          durability_(durability) {}

    ~Win32OutputFile() override { discard(); }

    std::size_t write(const void* buffer, std::size_t size) override {
        if (!h_.valid() || finished_) throw EInOutError(ioFileNotAssigned);
        const auto* p = static_cast<const char*>(buffer);
        if (used_ + size > win32::kFileBufferSize) {
            flush();
            if (size >= win32::kFileBufferSize) {
                writeAll(p, size);
                return size;
            }
        }
        if (buffer_.empty()) buffer_.resize(win32::kFileBufferSize);
        std::memcpy(buffer_.data() + used_, p, size);
        used_ += size;
        return size;
    }

    // The source's blocks go straight from its handle to this one, a
    // buffer's worth at a time.
    void copyFrom(IInputFile& source) override {
        auto* in = dynamic_cast<win32::Win32InputFile*>(&source);
        if (!in || !h_.valid() || finished_) {
            IOutputFile::copyFrom(source);
            return;
        }
        if (buffer_.empty()) buffer_.resize(win32::kFileBufferSize);
        for (;;) {
            if (used_ == buffer_.size()) flush();
            std::size_t n = in->takeBuffered(buffer_.data() + used_, buffer_.size() - used_);
            if (n == 0) n = in->readFromSystem(buffer_.data() + used_, buffer_.size() - used_);
            if (n == 0) break;
            used_ += n;
        }
        flush();
    }

    void finish() override {
        if (!h_.valid() || finished_) throw EInOutError(ioFileNotAssigned);
        flush();
        if (durability_ == Durability::Synced && !::FlushFileBuffers(h_.get())) fail(::GetLastError());
        finished_ = true;
    }

    void publish() override {
        if (!finished_ || published_ || !h_.valid() || target_.empty()) throw EInOutError(ioFileNotAssigned);
        // The system would let a rename replace a read-only file (Wine does),
        // and a target may have turned up since the start.
        try {
            const DWORD lookup = win32::refuseReadOnlyTarget(target_);
            if (lookup != 0 && !win32::isMissing(lookup)) throwWinError(lookup);
        } catch (const EInOutError&) {
            discard();
            throw;
        }
        if (deleteOnClose_ && !setDeleteOnClose(h_.get(), false)) fail(::GetLastError());
        deleteOnClose_ = false;
        const std::size_t bytes = target_.size() * sizeof(wchar_t);
        std::vector<char> block(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
        info->ReplaceIfExists = TRUE;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(bytes);
        std::memcpy(info->FileName, target_.c_str(), bytes + sizeof(wchar_t));
        if (!::SetFileInformationByHandle(h_.get(), FileRenameInfo, info, static_cast<DWORD>(block.size())))
            fail(::GetLastError());
        temporary_.clear();
        published_ = true;
        if (!::CloseHandle(h_.release())) throwWriteError();
    }

    bool contentOnDeviceEquals(IInputFile& source) override {
        if (!finished_ || published_ || !h_.valid()) throw EInOutError(ioFileNotAssigned);
        // The system's cache cannot be passed by for a file open with it:
        // the content goes to the device and is read back through the handle.
        if (!::FlushFileBuffers(h_.get())) throwWriteError();
        LARGE_INTEGER zero {};
        if (!::SetFilePointerEx(h_.get(), zero, nullptr, FILE_BEGIN)) throwWinError();
        std::vector<char> mine(64 * 1024), theirs(64 * 1024);
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(h_.get(), mine.data(), static_cast<DWORD>(mine.size()), &n, nullptr)) throwWinError();
            std::size_t got = 0;
            while (got < n) {
                const std::size_t k = source.read(theirs.data() + got, n - got);
                if (k == 0) return false;
                got += k;
            }
            if (std::memcmp(mine.data(), theirs.data(), n) != 0) return false;
            if (n == 0) return source.read(theirs.data(), 1) == 0;
        }
    }

    // A copy made ahead, finished, that has no target yet.
    bool adoptable() const { return target_.empty() && finished_ && !published_ && h_.valid(); }
    void adopt(std::wstring target) { target_ = std::move(target); }

private:
    void writeAll(const char* p, std::size_t size) {
        while (size > 0) {
            DWORD n = 0;
            if (!::WriteFile(h_.get(), p, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n, nullptr))
                fail(::GetLastError());
            if (n == 0) fail(ERROR_DISK_FULL);
            p += n;
            size -= n;
        }
    }

    void flush() {
        if (used_ == 0) return;
        const std::size_t n = used_;
        used_ = 0;
        writeAll(buffer_.data(), n);
    }

    [[noreturn]] void fail(DWORD error) {
        discard();
        throwWriteError(error);
    }

    void discard() noexcept {
        if (h_.valid()) {
            if (!published_ && !deleteOnClose_) setDeleteOnClose(h_.get(), true);
            h_.reset();
        }
        if (!published_ && !temporary_.empty()) {
            // Where the disposition could not be set: deleted by its name.
            ::DeleteFileW(temporary_.c_str());
            temporary_.clear();
        }
    }

    Handle h_;
    std::wstring temporary_;
    std::wstring target_;
    bool deleteOnClose_;
    Durability durability_;
    bool finished_ = false;
    bool published_ = false;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// A target that stands already is refused at the start when it is read-only
// or a directory; not looked at with NothingFound. Publishing looks again.
void lookAtTarget(const std::wstring& target, TargetHint hint) {
    if (hint == TargetHint::NothingFound) return;
    const DWORD lookup = win32::refuseReadOnlyTarget(target);
    if (lookup != 0 && !win32::isMissing(lookup)) throwWinError(lookup);
}

void refuseUnusableName(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) throwWinError(ERROR_INVALID_NAME);
}

Handle createTemporary(const std::wstring& temporary) {
    return Handle(::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
}

// directory: with its separator.
std::unique_ptr<IOutputFile> createIn(const std::wstring& directory, const std::wstring& name, Durability durability,
                                      TargetHint hint) {
    refuseUnusableName(name);
    const std::wstring target = directory + name;
    lookAtTarget(target, hint);
    const std::wstring temporary = directory + kTemporaryPrefix + name + kTemporarySuffix;
    const auto create = [&] { return createTemporary(temporary); };
    Handle h = create();
    if (!h.valid() && ::GetLastError() == ERROR_FILE_EXISTS) {
        // What a killed run left; a live run's temporary cannot be deleted.
        if (!::DeleteFileW(temporary.c_str())) throw EInOutError(ioAccessDenied);
        h = create();
    }
    if (!h.valid()) throwWinError();
    const bool deleteOnClose = setDeleteOnClose(h.get(), true);
    return std::make_unique<Win32OutputFile>(std::move(h), deleteOnClose ? std::wstring() : temporary, target,
                                             deleteOnClose, durability);
}

std::wstring withSeparator(std::string directory) {
    if (directory.empty() || (directory.back() != '\\' && directory.back() != '/')) directory += kPathSeparator;
    return toWide(directory);
}

// The temporaries of the directory that no live run holds go.
void removeStaleTemporariesIn(const std::wstring& directory) noexcept {
    WIN32_FIND_DATAW data {};
    const HANDLE find = ::FindFirstFileExW((directory + kTemporaryPrefix + L"*" + kTemporarySuffix).c_str(),
                                           FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view name(data.cFileName);
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
            continue;
        ::DeleteFileW((directory + std::wstring(name)).c_str());
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
}

// A directory of the target tree, reached from the target root without
// passing a reparse point below it, and known by its identity: before a
// file is made in it the path must still lead to that very directory, so
// that one swapped for a junction or a link since is not written through.
class Win32TargetDirectory final : public ITargetDirectory {
public:
    Win32TargetDirectory(std::wstring path, FileIdentity identity)
        : path_(std::move(path)), identity_(identity) {}

    std::optional<FileStatus> fileTimeAndSize(const std::string& name) override {
        return win32::timeAndSize(path_ + toWide(name));
    }

    std::unique_ptr<IOutputFile> createForWriting(const std::string& name, TargetHint hint,
                                                  FilePermissions /*permissions*/) override {
        if (!stillExists()) throwWinError(ERROR_PATH_NOT_FOUND);
        return createIn(path_, toWide(name), Durability::Normal, hint);
    }

    bool stillExists() override { return win32::identityOf(path_, FILE_FLAG_OPEN_REPARSE_POINT) == identity_; }

    std::unique_ptr<IOutputFile> adoptUnnamed(std::unique_ptr<IOutputFile> file, const std::string& name,
                                              TargetHint hint) override {
        auto* out = dynamic_cast<Win32OutputFile*>(file.get());
        if (!out || !out->adoptable()) return nullptr;
        const std::wstring wide = toWide(name);
        refuseUnusableName(wide);
        if (!stillExists()) throwWinError(ERROR_PATH_NOT_FOUND);
        lookAtTarget(path_ + wide, hint);
        out->adopt(path_ + wide);
        return file;
    }

    // NTFS, FAT and exFAT fold letter case, and so does Wine.
    bool namesAreExact() override { return false; }

    void removeStaleTemporaries() noexcept override { removeStaleTemporariesIn(path_); }

private:
    std::wstring path_;  // with its separator
    FileIdentity identity_;
};

enum class Missing { Refused, Made, EndsTheWay };
enum class Reached { Whole, Part, Refused };

// Goes from path (a directory with its separator) down the names of below,
// each a directory of its own, no reparse point, none "." or "..": path is
// the last one reached, with its separator. A missing name is refused, made,
// or ends the way there (Part).
Reached reachBelow(std::wstring& path, const std::string& below, Missing missing) {
    std::size_t start = 0;
    while (start <= below.size()) {
        std::size_t end = below.find_first_of("\\/", start);
        if (end == std::string::npos) end = below.size();
        const std::string name = below.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") return Reached::Refused;
        const std::wstring next = path + toWide(name);
        DWORD attr = win32::storedAttributes(next);
        if (attr == INVALID_FILE_ATTRIBUTES && win32::isMissing(::GetLastError())) {
            if (missing == Missing::EndsTheWay) return Reached::Part;
            if (missing == Missing::Made && !::CreateDirectoryW(next.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS)
                return Reached::Refused;
            attr = win32::storedAttributes(next);
        }
        if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) ||
            (attr & FILE_ATTRIBUTE_REPARSE_POINT))
            return Reached::Refused;
        path = next + L'\\';
    }
    return Reached::Whole;
}

// --- copying ahead -----------------------------------------------------------

class Win32AheadDirectory final : public IAheadDirectory {
public:
    explicit Win32AheadDirectory(std::wstring path) : path_(std::move(path)) {}

    std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions) override {
        static std::atomic<uint64_t> counter{0};
        const std::wstring temporary = path_ + kTemporaryPrefix + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(counter++) + kTemporarySuffix;
        Handle h = createTemporary(temporary);
        if (!h.valid()) throwWinError();
        const bool deleteOnClose = setDeleteOnClose(h.get(), true);
        return std::make_unique<Win32OutputFile>(std::move(h), deleteOnClose ? std::wstring() : temporary,
                                                 std::wstring(), deleteOnClose, Durability::Normal);
    }

    std::optional<IAheadFileSystem::FreeSpace> availableSpace() override {
        ULARGE_INTEGER free {};
        if (!::GetDiskFreeSpaceExW(path_.c_str(), &free, nullptr, nullptr)) return std::nullopt;
        // NTFS has no fixed number of files.
        return IAheadFileSystem::FreeSpace{free.QuadPart, UINT64_MAX};
    }

private:
    std::wstring path_;  // with its separator
};

// The calls of the copy ahead are those of the file system, which keeps no
// state between calls: any thread may make them.
class Win32Ahead final : public IAheadFileSystem {
public:
    explicit Win32Ahead(Win32FileSystem& fs) : fs_(fs) {}

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return fs_.findFirst(pathPattern, filter);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return fs_.directoryIdentity(path);
    }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override { return fs_.fileTimeAndSize(path); }
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        return fs_.openForReading(path, hint);
    }

    std::optional<ContentIdentity> contentIdentity(const std::string& path) override {
        const SystemPath p(path);
        Handle h(::CreateFileW(toWide(p.str()).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        BY_HANDLE_FILE_INFORMATION info {};
        FILE_BASIC_INFO basic {};
        if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info) ||
            !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
            return std::nullopt;
        return ContentIdentity{info.dwVolumeSerialNumber,
                               (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                               static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                                    info.nFileSizeLow),
                               win32::fileTimeNs(info.ftLastWriteTime), basic.ChangeTime.QuadPart * 100};
    }

    std::unique_ptr<IAheadDirectory> openTargetDirectory(const std::string& named, const std::string& below) override {
        const SystemPath resolved(named);
        std::string root = systemDirectoryPath(resolved.str());
        DWORD attr = win32::storedAttributes(toWide(root));
        if (attr == INVALID_FILE_ATTRIBUTES) {
            // The root missing: its nearest existing parent, by the root's path.
            for (std::string parent = win32::directoryOf(root); attr == INVALID_FILE_ATTRIBUTES;) {
                if (parent == root || parent == ".") return nullptr;
                root = parent;
                attr = win32::storedAttributes(toWide(root));
                parent = win32::directoryOf(root);
            }
            if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
            return std::make_unique<Win32AheadDirectory>(withSeparator(root));
        }
        if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
        std::wstring path = withSeparator(root);
        if (reachBelow(path, below, Missing::EndsTheWay) == Reached::Refused) return nullptr;
        return std::make_unique<Win32AheadDirectory>(path);
    }

    void removeStaleTemporaries(const std::string& root, const std::string& below) override {
        if (auto dir = fs_.openTargetDirectory(root, below, false)) dir->removeStaleTemporaries();
    }

private:
    Win32FileSystem& fs_;
};

}  // namespace

Win32FileSystem::Win32FileSystem() : ahead_(std::make_unique<Win32Ahead>(*this)) {}
Win32FileSystem::~Win32FileSystem() = default;

std::unique_ptr<IOutputFile> Win32FileSystem::createForWriting(const std::string& path, Durability durability,
                                                             TargetHint hint) {
    const SystemPath p(path);
    return createIn(withSeparator(win32::directoryOf(p.str())), toWide(win32::nameOf(p.str())), durability, hint);
}

std::unique_ptr<ITargetDirectory> Win32FileSystem::openTargetDirectory(const std::string& named,
                                                                       const std::string& below, bool create) {
    const SystemPath resolved(named);
    const std::string root = systemDirectoryPath(resolved.str());
    // The root as it was named, links included.
    DWORD attr = win32::storedAttributes(toWide(root));
    if (attr == INVALID_FILE_ATTRIBUTES && create && forceDirectories(root)) attr = win32::storedAttributes(toWide(root));
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    std::wstring path = withSeparator(root);
    const std::optional<FileIdentity> rootIdentity = win32::identityOf(path, 0);
    if (!rootIdentity) return nullptr;
    if (below.empty()) return std::make_unique<Win32TargetDirectory>(path, *rootIdentity);
    if (reachBelow(path, below, create ? Missing::Made : Missing::Refused) != Reached::Whole) return nullptr;
    const std::optional<FileIdentity> identity = win32::identityOf(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!identity) return nullptr;
    return std::make_unique<Win32TargetDirectory>(path, *identity);
}

}  // namespace vu
