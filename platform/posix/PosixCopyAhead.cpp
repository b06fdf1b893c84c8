// The calls of the copy ahead on a POSIX host. The copies are unnamed files
// (O_TMPFILE) in a directory of the target's file system. A worker names a
// copy itself where nothing stands under its name (a link, which never
// replaces); every other copy is named by its commit. Only complete copies
// ever take a name, so a kill leaves none partial; a copy dropped unnamed
// leaves nothing behind.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>

#include "platform/CurrentDirectory.h"
#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFile.h"

namespace vu {
namespace {

class PosixAheadFileSystem final : public IAheadFileSystem {
public:
    explicit PosixAheadFileSystem(PosixFileSystem& fs) : fs_(fs) {}

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return fs_.findFirst(pathPattern, filter);
    }
    std::unique_ptr<IDirectorySearch> findFirstWanted(const std::string& pathPattern, int filter,
                                                      IEntryPrefilter& prefilter) override {
        return fs_.findFirstWanted(pathPattern, filter, prefilter);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return fs_.directoryIdentity(path);
    }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override {
        return fs_.fileTimeAndSize(path);
    }
    std::optional<ContentIdentity> contentIdentity(const std::string& path) override {
        const SystemPath p(path);
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return std::nullopt;
        return posix::contentIdentityOf(st);
    }
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        return fs_.openForReading(path, hint);
    }
    std::unique_ptr<IAheadDirectory> openTargetDirectory(const std::string& root, const std::string& below) override {
        return posix::openAheadDirectory(SystemPath(root).str(), below);
    }
    void removeStaleTemporaries(const std::string& root, const std::string& below) override {
        posix::removeStaleTemporariesBelow(SystemPath(root).str(), below);
    }
    std::unique_ptr<IAheadTargetDirectory> makeTargetDirectory(const std::string& root, const std::string& below,
                                                               std::vector<std::string>& made) override {
        return posix::makeAheadTargetDirectory(SystemPath(root).str(), below, made, fs_.copiesWriteback());
    }
    void removeDirectoryIfEmpty(const std::string& root, const std::string& below) noexcept override {
        try {
            posix::removeDirectoryIfEmptyBelow(SystemPath(root).str(), below);
        } catch (...) {
            // No memory for the path: the empty directory stays.
        }
    }
    std::optional<uint64_t> descriptorsLeft() override {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
        // The descriptors open now, counted where the system lists them.
        DIR* const listing = ::opendir("/proc/self/fd");
        if (!listing) return limit.rlim_cur / 2;  // a guess on the safe side
        uint64_t open = 0;
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') ++open;
        ::closedir(listing);
        --open;  // the listing's own
        return open < limit.rlim_cur ? limit.rlim_cur - open : 0;
    }

private:
    // What these calls reach of it keeps no state, so one serves every thread.
    PosixFileSystem& fs_;
};

}  // namespace

std::unique_ptr<IAheadFileSystem> posix::aheadFileSystemOf(PosixFileSystem& fs) {
    return std::make_unique<PosixAheadFileSystem>(fs);
}

IAheadFileSystem* PosixFileSystem::copyAhead() { return ahead_.get(); }

}  // namespace vu
