/*
 * Gives the file system interfaces their fallback behaviour, built on the calls an implementation
 * must supply anyway. A filtered search wraps the one findFirst returns, a source directory joins
 * its path to each name, and the closing sync goes back to syncFileSystem by path. These wrappers
 * keep plain references to the file system or prefilter they were made from, so both must outlive
 * them.
 */
#include "platform/FileSystem.h"

#include <array>

#include "platform/Errors.h"

namespace vu {
namespace {

class PrefilteredSearch final : public IDirectorySearch {
public:
    PrefilteredSearch(std::unique_ptr<IDirectorySearch> search, IEntryPrefilter& prefilter)
        : search_(std::move(search)), prefilter_(prefilter) {}
    bool next(TSearchRec& rec) override {
        // Rejected entries are written into rec as well, so its content means nothing once this
        // returns false.
        while (search_->next(rec))
            if (prefilter_.wanted(rec)) return true;
        return false;
    }
    // A directory that could not be listed must still say so through the filter.
    int error() const override { return search_->error(); }

private:
    std::unique_ptr<IDirectorySearch> search_;
    IEntryPrefilter& prefilter_;
};

class SourceDirectoryByPath final : public ISourceDirectory {
public:
    SourceDirectoryByPath(IFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    std::unique_ptr<IInputFile> openForReading(const std::string& name, SourceHint hint) override {
        // An empty path, the stripped root, yields "/name" on POSIX and so still points into the
        // root.
        return fs_.openForReading(path_ + kPathSeparator + name, hint);
    }

private:
    IFileSystem& fs_;
    std::string path_;
};

class EmptySearch final : public IDirectorySearch {
public:
    explicit EmptySearch(int error) : error_(error) {}
    bool next(TSearchRec&) override { return false; }
    int error() const override { return error_; }

private:
    int error_;
};

}  // namespace

std::unique_ptr<IDirectorySearch> emptySearch(int error) { return std::make_unique<EmptySearch>(error); }

int32_t excludedBySearchFilter(int filter) {
    // Filter 0 gives 2 + 4 + 8 + 16 = 30; filter 16 gives 14, which lets directories through.
    return faHidden | faSysFile | faVolumeId | ((filter & faDirectory) ? 0 : faDirectory);
}

std::unique_ptr<ISourceDirectory> IFileSystem::openSourceDirectory(const std::string& path) {
    return std::make_unique<SourceDirectoryByPath>(*this, path);
}

std::unique_ptr<IDirectorySearch> prefiltered(std::unique_ptr<IDirectorySearch> search, IEntryPrefilter& prefilter) {
    // A null search stays null here; wrapped, it would be dereferenced at the first next().
    if (!search) return search;
    return std::make_unique<PrefilteredSearch>(std::move(search), prefilter);
}

std::unique_ptr<IDirectorySearch> IFileSystem::findFirstWanted(const std::string& pathPattern, int filter,
                                                               IEntryPrefilter& prefilter) {
    return prefiltered(findFirst(pathPattern, filter), prefilter);
}

void IOutputFile::copyFrom(IInputFile& source) {
    // The block of the program's design: a source that fails at its second
    // read fails after the first 2048 bytes.
    std::array<char, 2048> buffer;
    std::size_t n;
    // Only a read of 0 ends the loop, not a short one: 5000 bytes go as 2048, 2048, 904 and a
    // final empty write, which passes because 0 < 0 is false.
    do {
        n = source.read(buffer.data(), buffer.size());
        if (write(buffer.data(), n) < n) throw EInOutError(ioDiskFull);
    } while (n > 0);
}

bool IOutputFile::contentOnDeviceEquals(IInputFile&) { throw EInOutError(ioAccessDenied); }

std::unique_ptr<IWrittenFileSystem> IFileSystem::holdForSync(const std::string& path) {
    class ByPath final : public IWrittenFileSystem {
    public:
        ByPath(IFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        int sync() override { return fs_.syncFileSystem(path_); }

    private:
        IFileSystem& fs_;
        // A copy, since the caller's string may be gone by the time sync() runs.
        std::string path_;
    };
    return std::make_unique<ByPath>(*this, path);
}

}  // namespace vu
