// Source files of the copy, read from their beginning through one fixed
// read-ahead buffer.
#include "platform/CurrentDirectory.h"
#include "platform/posix/PosixInputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Errors.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace posix {

PosixInputFile::PosixInputFile(int fd, const struct stat& st)
    : fd_(fd), expectedSize_(st.st_size), blocks_(st.st_blocks), mode_(st.st_mode) {}

PosixInputFile::~PosixInputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t PosixInputFile::read(void* buffer, std::size_t size) {
    if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
    auto* out = static_cast<char*>(buffer);
    if (!buffer_) buffer_.emplace();
    char* const block = buffer_->get();
    std::size_t done = 0;
    while (done < size) {
        if (begin_ == end_) {
            // A request as large as the buffer goes straight to the caller.
            if (size - done >= kFileBufferSize) {
                const std::size_t n = readSome(out + done, size - done);
                if (n == 0) break;
                done += n;
                continue;
            }
            begin_ = 0;
            end_ = readSome(block, kFileBufferSize);
            if (end_ == 0) break;
        }
        const std::size_t n = std::min(size - done, end_ - begin_);
        std::memcpy(out + done, block + begin_, n);
        begin_ += n;
        done += n;
    }
    return done;
}

void PosixInputFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throwErrno(errno);
}

std::size_t PosixInputFile::readSome(char* to, std::size_t size) {
    // A short read that has reached the length seen at the open is the
    // end: a small file then costs no extra call that only says so. A
    // length of 0 proves nothing (files of procfs or sysfs, some FUSE
    // file systems), so such a file is read until the system says end.
    if (atEnd_) return 0;
    ssize_t n;
    do n = ::read(fd_, to, size);
    while (n < 0 && errno == EINTR);
    if (n < 0) throwErrno(errno);
    position_ += n;
    if (static_cast<std::size_t>(n) < size && expectedSize_ > 0 && position_ >= expectedSize_) atEnd_ = true;
    return static_cast<std::size_t>(n);
}

}  // namespace posix

namespace {

// throws EInOutError
std::unique_ptr<IInputFile> openInput(int dirFd, const char* name, SourceHint hint) {
    // Entries that are neither regular files nor directories are not to be
    // opened: opening a FIFO would block the run, a device may act on being
    // opened. A directory is no file to copy either. What nobody has looked
    // at is looked up first. An entry that a search has just listed as a
    // plain file is opened straight away and checked by its descriptor: a
    // look by name first would not close the gap since the search, only
    // narrow it, and the descriptor's status is that of the very file read.
    struct stat st {};
    if (hint == SourceHint::None) {
        if (::fstatat(dirFd, name, &st, 0) != 0) throwErrno(errno);
        if (!S_ISREG(st.st_mode)) throw EInOutError(ioAccessDenied);
    }
    // O_NONBLOCK keeps an entry that is a FIFO after all from blocking; on a
    // regular file it changes nothing.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno);
    if (hint != SourceHint::None) {
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            throwErrno(err);
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            throw EInOutError(ioAccessDenied);
        }
    }
    if (st.st_size > static_cast<off_t>(posix::kFileBufferSize)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<posix::PosixInputFile>(fd, st);
}

class PosixSourceDirectory final : public ISourceDirectory {
public:
    explicit PosixSourceDirectory(int fd) : fd_(fd) {}
    ~PosixSourceDirectory() override { ::close(fd_); }
    PosixSourceDirectory(const PosixSourceDirectory&) = delete;
    PosixSourceDirectory& operator=(const PosixSourceDirectory&) = delete;

    std::unique_ptr<IInputFile> openForReading(const std::string& name, SourceHint hint) override {
        // A name is a name in this directory, never a path of its own.
        if (name.empty() || name.find(kPathSeparator) != std::string::npos) throwErrno(ENOENT);
        return openInput(fd_, name.c_str(), hint);
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<IInputFile> PosixFileSystem::openForReading(const std::string& path, SourceHint hint) {
    const SystemPath p(path);
    return openInput(AT_FDCWD, p.c_str(), hint);
}

std::unique_ptr<ISourceDirectory> PosixFileSystem::openSourceDirectory(const std::string& path) {
    const SystemPath p(path);
    const int fd = ::open(path.empty() ? "/" : p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixSourceDirectory>(fd);
}

}  // namespace vu
