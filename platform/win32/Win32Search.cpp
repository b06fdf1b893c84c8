// Directory searches. The system lists every name of the directory and the
// program's own matcher chooses among them: the system's matching would also
// let a name match by its 8.3 short form ("*.txt" finding "report.txt~",
// "a?c" finding "ABCDEF~1"), and "*." would find names with a full stop.
#include "platform/CurrentDirectory.h"
#include "platform/NamePattern.h"
#include "platform/win32/Win32Common.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32FileSystem.h"

namespace vu {
namespace {

using win32::toWide;

// Opening a search fetches its first entry at once, so the search object starts with an entry in
// hand and asks the system for another only when that one is used up. Each call of next() walks on
// through the entries until one passes the name, kind and attribute tests, then fills the caller's
// record from it. The end of the listing and a failure midway both make next() return false;
// error() tells them apart.
class Win32DirectorySearch final : public IDirectorySearch {
public:
    Win32DirectorySearch(HANDLE find, const WIN32_FIND_DATAW& first, std::wstring directory, std::string pattern,
                         int filter)
        : find_(find),
          data_(first),
          directory_(std::move(directory)),
          pattern_(std::move(pattern)),
          excluded_(excludedBySearchFilter(filter)),
          directoriesOnly_((filter & kFilterSubdirectoriesOnly) != 0) {}
    ~Win32DirectorySearch() override { ::FindClose(find_); }

    bool next(TSearchRec& rec) override {
        // A continue runs advance(), but return true skips it. The entry just returned therefore
        // stays in data_ with taken_ set, and the next call begins by moving past it.
        for (; !done_; advance()) {
            if (taken_) continue;
            taken_ = true;
            const std::wstring_view name(data_.cFileName);
            if (name == L"." || name == L"..") continue;
            DWORD stored = data_.dwFileAttributes;
            // Tested on the entry's own attributes, before a link is followed, so a junction or a
            // symbolic link to a directory is left out here.
            if (directoriesOnly_ &&
                (!(stored & FILE_ATTRIBUTE_DIRECTORY) || (stored & FILE_ATTRIBUTE_REPARSE_POINT)))
                continue;
            if (!matchesNamePattern(pattern_, win32::utf8FromWide(name))) continue;
            int64_t size = static_cast<int64_t>((static_cast<uint64_t>(data_.nFileSizeHigh) << 32) |
                                                data_.nFileSizeLow);
            FILETIME written = data_.ftLastWriteTime;
            if (stored & FILE_ATTRIBUTE_REPARSE_POINT)
                win32::followReparsePoint(directory_ + std::wstring(name), stored, size, written);
            const int32_t attr = win32::attributeValue(stored);
            if (attr & excluded_) continue;
            rec.Name = win32::fromWide(name);
            rec.Attr = attr;
            // Only a file has a length of its own.
            rec.FullSize = (attr & faDirectory) ? 0 : size;
            // Keeps the low 32 bits only: a file of 5368709120 bytes gives 1073741824, and one of
            // 3221225472 bytes gives -1073741824. FullSize holds the whole length.
            rec.Size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rec.FullSize)));
            rec.Time = win32::packFileTime(written);
            rec.Identity = ContentIdentity{};
            return true;
        }
        return false;
    }

    int error() const override { return error_; }

private:
    void advance() {
        if (::FindNextFileW(find_, &data_)) {
            taken_ = false;
            return;
        }
        // Read before any other call can replace it. Running out of entries is the normal end and
        // leaves error_ at 0.
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_FILES) error_ = win32::ioCodeFromWinError(error);
        done_ = true;
    }

    HANDLE find_;
    WIN32_FIND_DATAW data_;
    std::wstring directory_;  // with its separator
    std::string pattern_;     // UTF-8, as the matcher compares
    int32_t excluded_;
    bool directoriesOnly_;
    bool taken_ = false;
    bool done_ = false;
    int error_ = 0;
};

}  // namespace

std::unique_ptr<IDirectorySearch> Win32FileSystem::findFirst(const std::string& searched, int filter) {
    const SystemPath resolved(searched);
    const std::string& pathPattern = resolved.str();
    auto cut = pathPattern.find_last_of("\\/");
    // Without a separator the colon ends the prefix: "C:*.txt" splits into "C:" and "*.txt", while
    // "C:\data\*.txt" is cut after the last backslash.
    if (cut == std::string::npos && pathPattern.size() >= 2 && pathPattern[1] == ':') cut = 1;
    const std::string prefix = cut == std::string::npos ? std::string() : pathPattern.substr(0, cut + 1);
    const std::string pattern = cut == std::string::npos ? pathPattern : pathPattern.substr(cut + 1);
    if (pattern.empty()) return emptySearch();

    std::wstring directory = toWide(prefix);
    WIN32_FIND_DATAW data {};
    // The basic information level leaves out the 8.3 names, which nothing here reads.
    HANDLE find = ::FindFirstFileExW((directory + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // An empty drive root lists no "." either: nothing matches there.
        return emptySearch(error == ERROR_FILE_NOT_FOUND ? 0 : win32::ioCodeFromWinError(error));
    }
    // From here the search object owns the handle and closes it in its destructor.
    return std::make_unique<Win32DirectorySearch>(find, data, std::move(directory),
                                                  win32::utf8FromWide(toWide(pattern)), filter);
}

}  // namespace vu
