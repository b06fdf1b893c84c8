// The calls of the copy ahead on a POSIX host. The copies are unnamed files
// (O_TMPFILE) in a directory of the target's file system; only the thread
// that commits gives one a name, so a copy dropped at a cancel, a "no" or an
// error leaves nothing behind, also after a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include "platform/Errors.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

constexpr int kNameAttempts = 100;

// Linking an unnamed file by its descriptor needs CAP_DAC_READ_SEARCH;
// without it the kernel answers ENOENT or EPERM, and /proc/self/fd serves.
int linkDescriptor(int fd, const std::string& name) noexcept {
    static std::atomic<bool> byDescriptorRefused{false};
    const bool triedDescriptor = !byDescriptorRefused.load(std::memory_order_relaxed);
    if (triedDescriptor) {
        if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return -1;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return -1;
    if (triedDescriptor) byDescriptorRefused.store(true, std::memory_order_relaxed);
    return 0;
}

// A name in dir for the moment between link and rename, cut so that a name
// near the limit still fits.
std::string passingName(const std::string& dir, const std::string& path) {
    constexpr std::size_t kAffixes = 2 + 13;
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string base = posix::nameOf(path);
    if (base.size() + kAffixes > NAME_MAX) base.resize(NAME_MAX - kAffixes);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return dir + kPathSeparator + ".~" + base + suffix;
}

class PosixUnnamedFile final : public IUnnamedFile {
public:
    explicit PosixUnnamedFile(int fd) : fd_(fd) {}
    ~PosixUnnamedFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::size_t write(const void* buffer, std::size_t size) override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        if (const int err = posix::writeAll(fd_, static_cast<const char*>(buffer), size)) throwErrno(err);
        return size;
    }

    // Every write went to the system at once; what is left is the check
    // that the file is still open.
    void finish() override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
    }

    void publish(const std::string& path, TargetHint hint) override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        bool targetExisted = false;
        if (hint != TargetHint::NothingFound) {
            const int lookup = posix::refuseReadOnlyTarget(path);
            if (lookup != 0 && lookup != ENOENT) throwErrno(lookup);
            targetExisted = lookup == 0;
        }
        if (!targetExisted) {
            if (linkDescriptor(fd_, path) == 0) return closeNamed();
            if (errno != EEXIST) throwErrno(errno);
            posix::refuseReadOnlyTarget(path);
        }
        const std::string dir = posix::directoryOf(path);
        std::string temp;
        for (int attempt = 0;; ++attempt) {
            temp = passingName(dir, path);
            if (linkDescriptor(fd_, temp) == 0) break;
            if (errno != EEXIST || attempt + 1 == kNameAttempts) throwErrno(errno);
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            throwErrno(err);
        }
        closeNamed();
    }

private:
    // The content has its name; a late error of the close still fails it.
    void closeNamed() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throwErrno(errno);
    }

    int fd_;
};

class PosixAheadFileSystem final : public IAheadFileSystem {
public:
    explicit PosixAheadFileSystem(PosixFileSystem& fs) : fs_(fs) {}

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
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return ContentIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                               static_cast<int64_t>(st.st_size),
                               static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                               static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    }
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        return fs_.openForReading(path, hint);
    }
    std::unique_ptr<IUnnamedFile> createUnnamedFile(const std::string& directory) override {
        static const bool canLink = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
        if (!canLink) return nullptr;
        // The mode is given here, so the copy gets 0666 less the umask as any new file.
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return std::make_unique<PosixUnnamedFile>(fd);
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return nullptr;
        throwErrno(errno);
    }

private:
    PosixFileSystem& fs_;
};

}  // namespace

IAheadFileSystem* PosixFileSystem::copyAhead() {
    // The layer keeps no state of its own, so one serves every instance.
    static PosixFileSystem shared;
    static PosixAheadFileSystem ahead(shared);
    return &ahead;
}

}  // namespace vu
