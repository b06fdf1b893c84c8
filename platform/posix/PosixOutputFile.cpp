// Fail-safe output files: the new content is written under a temporary name
// in the target's directory and takes the target's name only once it is
// complete and closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

constexpr std::size_t kWriteBufferSize = 128 * 1024;

std::string directoryOf(const std::string& path) {
    const auto pos = path.rfind(kPathSeparator);
    if (pos == std::string::npos) return ".";
    if (pos == 0) return std::string(1, kPathSeparator);
    return path.substr(0, pos);
}

std::string nameOf(const std::string& path) {
    const auto pos = path.rfind(kPathSeparator);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Writes all of size bytes; the errno of a failure, ENOSPC for a write that stores nothing.
int writeAll(int fd, const char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

class PosixOutputFile final : public IOutputFile {
public:
    PosixOutputFile(int fd, std::string tempPath, std::string path, Durability durability)
        : fd_(fd), tempPath_(std::move(tempPath)), path_(std::move(path)), durability_(durability) {}

    ~PosixOutputFile() override { discard(); }

    std::size_t write(const void* buffer, std::size_t size) override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        const auto* p = static_cast<const char*>(buffer);
        if (used_ + size > kWriteBufferSize) {
            flush();
            if (size >= kWriteBufferSize) {
                fail(writeAll(fd_, p, size));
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
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            const int err = errno;
            discard();
            throwErrno(err);
        }
        if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
            const int err = errno;
            discard();
            throwErrno(err);
        }
        tempPath_.clear();
        if (durability_ == Durability::Synced) syncDirectory();
    }

private:
    // The new name lives in the directory; without this a crash soon after
    // could bring back the old file. The content has its name by now, so a
    // directory that cannot be synced is no failure of the save.
    void syncDirectory() noexcept {
        const int dirFd = ::open(directoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) return;
        ::fsync(dirFd);
        ::close(dirFd);
    }

    void flush() {
        if (used_ == 0) return;
        const std::size_t n = used_;
        used_ = 0;
        fail(writeAll(fd_, buffer_.get(), n));
    }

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
    std::string tempPath_;
    std::string path_;
    Durability durability_;
    std::unique_ptr<char[]> buffer_{new char[kWriteBufferSize]};
    std::size_t used_ = 0;
};

}  // namespace

std::unique_ptr<IOutputFile> PosixFileSystem::createForWriting(const std::string& path, Durability durability) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // The read-only attribute holds also for root, and a directory is no file.
        if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) throw EInOutError(ioAccessDenied);
    }
    const std::string dir = directoryOf(path);
    // The temporary's name is longer than the target's; a target whose name is
    // near the limit must not fail for that, so the borrowed part is cut.
    constexpr std::size_t kTempAffixes = 2 + 13;  // ".~" and ".%012llx"
    std::string base = nameOf(path);
    if (base.size() + kTempAffixes > NAME_MAX) base.resize(NAME_MAX - kTempAffixes);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::string temp = dir + kPathSeparator + ".~" + base + suffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return std::make_unique<PosixOutputFile>(fd, std::move(temp), path, durability);
        if (errno != EEXIST) throwErrno(errno);
    }
    throwErrno(EEXIST);
}

}  // namespace vu
