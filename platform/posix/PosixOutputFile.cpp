// Fail-safe output files. The new content is written into an unnamed file in
// the target's directory (O_TMPFILE) that is linked under the target's name
// only once it is complete; where the file system has no unnamed files, into
// a temporary name that is renamed at the close. Either way nothing partial
// ever stands under the target's name, also after a crash or a kill, and a
// file dropped without its close leaves no trace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/Errors.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixOutputFile.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

using posix::directoryOf;
using posix::kFileBufferSize;
using posix::nameOf;

// A fresh name in the target's directory for the moment before the rename.
// It is longer than the target's own; a target whose name is near the limit
// must not fail for that, so the borrowed part is cut.
std::string temporaryName(const std::string& dir, const std::string& path) {
    constexpr std::size_t kTempAffixes = 2 + 13;  // ".~" and ".%012llx"
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string base = nameOf(path);
    if (base.size() + kTempAffixes > NAME_MAX) base.resize(NAME_MAX - kTempAffixes);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    return dir + kPathSeparator + ".~" + base + suffix;
}

constexpr int kNameAttempts = 100;

// Linking an open unnamed file needs its /proc entry or the privilege to link
// by the descriptor itself (CAP_DAC_READ_SEARCH, which root has).
bool canLinkUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
    return can;
}

class PosixOutputFile final : public IOutputFile {
public:
    // tempPath is empty for an unnamed file.
    PosixOutputFile(int fd, std::string path, std::string tempPath, bool targetExisted, Durability durability)
        : fd_(fd),
          path_(std::move(path)),
          tempPath_(std::move(tempPath)),
          unnamed_(tempPath_.empty()),
          targetExisted_(targetExisted),
          durability_(durability) {}

    ~PosixOutputFile() override { discard(); }

    std::size_t write(const void* buffer, std::size_t size) override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        const auto* p = static_cast<const char*>(buffer);
        if (used_ + size > kFileBufferSize) {
            flush();
            if (size >= kFileBufferSize) {
                fail(posix::writeAll(fd_, p, size));
                return size;
            }
        }
        std::memcpy(buffer_.get() + used_, p, size);
        used_ += size;
        return size;
    }

    void close() override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        flush();
        if (durability_ == Durability::Synced && ::fsync(fd_) != 0) fail(errno);
        if (unnamed_) {
            publishUnnamed();
            // The content has its name now; a close that still reports an
            // error (a network file system's late write failure) fails the
            // file all the same.
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR) throwErrno(errno);
        } else {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR) fail(errno);
            if (!targetExisted_) refuseTargetThatTurnedUp();
            if (::rename(tempPath_.c_str(), path_.c_str()) != 0) fail(errno);
            tempPath_.clear();
        }
        if (durability_ == Durability::Synced) syncDirectory();
    }

private:
    // Gives the unnamed file the target's name: a link straight to the name
    // when there was no target, else a link to a temporary name that is then
    // renamed over the target, which replaces it in one step. throws EInOutError
    void publishUnnamed() {
        if (!targetExisted_) {
            if (linkTo(path_) == 0) return;
            if (errno != EEXIST) fail(errno);
            refuseTargetThatTurnedUp();
        }
        const std::string dir = directoryOf(path_);
        std::string temp;
        for (int attempt = 0;; ++attempt) {
            temp = temporaryName(dir, path_);
            if (linkTo(temp) == 0) break;
            if (errno != EEXIST || attempt + 1 == kNameAttempts) fail(errno);
        }
        if (::rename(temp.c_str(), path_.c_str()) != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            fail(err);
        }
    }

    int linkTo(const std::string& name) noexcept {
        // Linking by the descriptor itself spares the walk through /proc, but
        // needs CAP_DAC_READ_SEARCH; without it the kernel answers ENOENT (or
        // EPERM), which /proc then tells apart from a missing directory.
        static std::atomic<bool> byDescriptorRefused{false};
        const bool triedDescriptor = !byDescriptorRefused.load(std::memory_order_relaxed);
        if (triedDescriptor) {
            if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT && errno != EPERM) return -1;
        }
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return -1;
        if (triedDescriptor) byDescriptorRefused.store(true, std::memory_order_relaxed);
        return 0;
    }

    // The new name lives in the directory; without this a crash soon after
    // could bring back the old file. The content has its name by now, so a
    // directory that cannot be synced is no failure of the save.
    void syncDirectory() noexcept {
        const int dirFd = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return;
        ::fsync(dirFd);
        ::close(dirFd);
    }

    // A target that was not there at the start holds its read-only attribute
    // all the same: replacing it would undo what the look at the start
    // guards. throws EInOutError
    void refuseTargetThatTurnedUp() {
        try {
            posix::refuseReadOnlyTarget(path_);
        } catch (const EInOutError&) {
            discard();
            throw;
        }
    }

    // Hands the buffered bytes to the system. throws EInOutError
    void flush() {
        if (used_ == 0) return;
        const std::size_t n = used_;
        used_ = 0;
        fail(posix::writeAll(fd_, buffer_.get(), n));
    }

    // Drops the file and raises the error, unless err is 0. throws EInOutError
    void fail(int err) {
        if (err == 0) return;
        discard();
        throwErrno(err);
    }

    void discard() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!tempPath_.empty()) {
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
        }
    }

    int fd_;
    std::string path_;
    std::string tempPath_;
    bool unnamed_;
    bool targetExisted_;
    Durability durability_;
    posix::FileBuffer buffer_;
    std::size_t used_ = 0;
};

}  // namespace

namespace {

enum class Naming { UnnamedWherePossible, Temporary };

// Whether the lookup at the start can be left out. A name beyond the system's
// limits makes the caller's lookup find nothing just as a free name does, yet
// the unnamed file and the temporary name would fail only at the close.
bool lookupSpared(const std::string& path, TargetHint hint) {
    return hint == TargetHint::NothingFound && path.size() < PATH_MAX && nameOf(path).size() <= NAME_MAX;
}

// throws EInOutError
std::unique_ptr<IOutputFile> createOutputFile(const std::string& path, Durability durability, Naming naming,
                                              TargetHint hint) {
    // A read-only target or a directory fails here; so does a name that is too
    // long or a directory part that is none, before anything is written. When
    // the caller has just found nothing, creating the file in the directory
    // tells the rest, and a target that turns up meanwhile is looked at when
    // the file takes its name.
    bool targetExisted = false;
    if (!lookupSpared(path, hint)) {
        const int lookup = posix::refuseReadOnlyTarget(path);
        if (lookup != 0 && lookup != ENOENT) throwErrno(lookup);
        targetExisted = lookup == 0;
    }
    const std::string dir = directoryOf(path);

    if (naming == Naming::UnnamedWherePossible && canLinkUnnamedFiles()) {
        // The mode is given here, so the copy gets 0666 less the umask as any new file.
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return std::make_unique<PosixOutputFile>(fd, path, std::string(), targetExisted, durability);
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwErrno(errno);
    }

    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string temp = temporaryName(dir, path);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::make_unique<PosixOutputFile>(fd, path, std::move(temp), targetExisted, durability);
        if (errno != EEXIST) throwErrno(errno);
    }
    throwErrno(EEXIST);
}

}  // namespace

std::unique_ptr<IOutputFile> PosixFileSystem::createForWriting(const std::string& path, Durability durability,
                                                             TargetHint hint) {
    return createOutputFile(path, durability, Naming::UnnamedWherePossible, hint);
}

namespace posix {

std::unique_ptr<IOutputFile> createUnderTemporaryName(const std::string& path, Durability durability,
                                                      TargetHint hint) {
    return createOutputFile(path, durability, Naming::Temporary, hint);
}

}  // namespace posix
}  // namespace vu
