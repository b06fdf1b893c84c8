// The calls of the copy ahead on a POSIX host. The copies are unnamed files
// (O_TMPFILE) in a directory of the target's file system; only the thread
// that commits gives one a name, by its open target directory, so a copy
// dropped at a cancel, a "no" or an error leaves nothing behind, also after
// a crash.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>

#include "platform/CurrentDirectory.h"
#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFile.h"

namespace vu {
namespace {

class PosixAheadFileSystem final : public IAheadFileSystem {
public:
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return fs_.findFirst(pathPattern, filter);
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
    std::unique_ptr<IOutputFile> createUnnamedFile(const std::string& directory, uint32_t permissionBits) override {
        return posix::createUnnamedIn(directory, permissionBits);
    }
    std::optional<FreeSpace> availableSpace(const std::string& directory) override {
        const SystemPath p(directory);
        struct statvfs fs {};
        if (::statvfs(p.c_str(), &fs) != 0) return std::nullopt;
        // A file system that makes its inodes as they are needed says 0 here.
        const uint64_t files = fs.f_files == 0 ? UINT64_MAX : static_cast<uint64_t>(fs.f_favail);
        return FreeSpace{static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, files};
    }

private:
    // The layer keeps no state of its own, so one serves every thread.
    PosixFileSystem fs_;
};

}  // namespace

IAheadFileSystem* PosixFileSystem::copyAhead() {
    static PosixAheadFileSystem ahead;
    return &ahead;
}

}  // namespace vu
