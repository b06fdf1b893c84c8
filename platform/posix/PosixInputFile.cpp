// Source files of the copy, read from their beginning through one fixed
// read-ahead buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Errors.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

class PosixInputFile final : public IInputFile {
public:
    PosixInputFile(int fd, off_t expectedSize) : fd_(fd), expectedSize_(expectedSize) {}
    ~PosixInputFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::size_t read(void* buffer, std::size_t size) override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            if (begin_ == end_) {
                // A request as large as the buffer goes straight to the caller.
                if (size - done >= posix::kFileBufferSize) {
                    const std::size_t n = readSome(out + done, size - done);
                    if (n == 0) break;
                    done += n;
                    continue;
                }
                begin_ = 0;
                end_ = readSome(buffer_.get(), posix::kFileBufferSize);
                if (end_ == 0) break;
            }
            const std::size_t n = std::min(size - done, end_ - begin_);
            std::memcpy(out + done, buffer_.get() + begin_, n);
            begin_ += n;
            done += n;
        }
        return done;
    }

    void close() override {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throwErrno(errno);
    }

private:
    // One read(2); 0 at the end. throws EInOutError
    std::size_t readSome(char* to, std::size_t size) {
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

    int fd_;
    off_t expectedSize_;
    off_t position_ = 0;
    bool atEnd_ = false;
    posix::FileBuffer buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

std::unique_ptr<IInputFile> PosixFileSystem::openForReading(const std::string& path, SourceHint hint) {
    // Entries that are neither regular files nor directories are not to be
    // opened: opening a FIFO would block the run, a device may act on being
    // opened. A directory is no file to copy either. What nobody has looked
    // at is looked up first. An entry that a search has just listed as a
    // plain file is opened straight away and checked by its descriptor: a
    // look by name first would not close the gap since the search, only
    // narrow it, and the descriptor's status is that of the very file read.
    struct stat st {};
    if (hint == SourceHint::None) {
        if (::stat(path.c_str(), &st) != 0) throwErrno(errno);
        if (!S_ISREG(st.st_mode)) throw EInOutError(ioAccessDenied);
    }
    // O_NONBLOCK keeps an entry that is a FIFO after all from blocking; on a
    // regular file it changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    return std::make_unique<PosixInputFile>(fd, st.st_size);
}

}  // namespace vu
