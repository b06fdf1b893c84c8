// Typed record files of the data files, and the simple queries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

class PosixRecordFile final : public IRecordFile {
public:
    explicit PosixRecordFile(int fd) : fd_(fd) {}
    ~PosixRecordFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    uint64_t sizeInBytes() override {
        struct stat st {};
        if (::fstat(fd(), &st) != 0) throwErrno(errno);
        return static_cast<uint64_t>(st.st_size);
    }

    void read(void* record, std::size_t size) override {
        auto* p = static_cast<char*>(record);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd(), p + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno(errno);
            }
            if (n == 0) throw EInOutError(ioReadPastEnd);
            done += static_cast<std::size_t>(n);
        }
    }

    void write(const void* record, std::size_t size) override {
        const auto* p = static_cast<const char*>(record);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd(), p + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwWriteErrno(errno);
            }
            if (n == 0) throw EInOutError(ioDiskFull);
            done += static_cast<std::size_t>(n);
        }
    }

    void close() override {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throwWriteErrno(errno);
    }

private:
    int fd() const {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        return fd_;
    }
    int fd_;
};

// The read-only attribute holds also for root: an existing file whose owner
// write bit is clear is not opened for writing.
void refuseReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        posix::refuseIrregularDataFile(st);
        if (!(st.st_mode & S_IWUSR)) throw EInOutError(ioAccessDenied);
    }
}

// Non-blocking, so that a FIFO put in the file's place since the lookup
// cannot hold the open up; the descriptor itself is looked at before use.
std::unique_ptr<IRecordFile> openRecords(const std::string& path, int flags) {
    refuseReadOnly(path);
    const int fd = ::open(path.c_str(), flags | O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) throwErrno(errno);
    auto file = std::make_unique<PosixRecordFile>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throwErrno(errno);
    posix::refuseIrregularDataFile(st);
    if (::fcntl(fd, F_SETFL, 0) != 0) throwErrno(errno);
    return file;
}

}  // namespace

std::unique_ptr<IRecordFile> PosixFileSystem::createRecordFile(const std::string& path) {
    const SystemPath p(path);
    return openRecords(p.str(), O_CREAT | O_TRUNC);
}

std::unique_ptr<IRecordFile> PosixFileSystem::openRecordFile(const std::string& path) {
    const SystemPath p(path);
    return openRecords(p.str(), 0);
}

bool PosixFileSystem::fileExists(const std::string& path) {
    // The copy asks this for every target, most of them missing or plain
    // files: one lookup answers those, only a link needs a second.
    const SystemPath p(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return !S_ISDIR(st.st_mode);
    // A dangling symbolic link is an entry of that name too (a system entry).
    return ::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::optional<FileIdentity> PosixFileSystem::directoryIdentity(const std::string& path) {
    struct stat st {};
    const SystemPath resolved(path);
    const char* p = path.empty() ? "/" : resolved.c_str();
    if (::stat(p, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::string PosixFileSystem::currentDirectory() {
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) throwErrno(errno);
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

}  // namespace vu
