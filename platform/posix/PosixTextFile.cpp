// The protocol's text files: lines of bytes ended by CR LF, written through a buffer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Errors.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

constexpr std::size_t kTextBufferSize = 16 * 1024;

class PosixTextFile final : public ITextFile {
public:
    explicit PosixTextFile(int fd) : fd_(fd) {}

    // A file dropped after an error still gets what it holds, as far as the
    // disk takes it; the error itself was raised where it happened.
    ~PosixTextFile() override {
        if (fd_ < 0) return;
        posix::writeAll(fd_, buffer_.get(), used_);
        ::close(fd_);
    }

    void writeLine(const std::string& line) override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        append(line.data(), line.size());
        append("\r\n", 2);
    }

    void close() override {
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        const int err = flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR && err == 0) throwErrno(errno);
        if (err != 0) throwErrno(err);
    }

private:
    // throws EInOutError
    void append(const char* p, std::size_t size) {
        if (used_ + size > kTextBufferSize) {
            if (const int err = flush()) throwErrno(err);
            if (size > kTextBufferSize) {
                if (const int err = posix::writeAll(fd_, p, size)) throwErrno(err);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, p, size);
        used_ += size;
    }

    int flush() noexcept {
        const std::size_t n = used_;
        used_ = 0;
        return posix::writeAll(fd_, buffer_.get(), n);
    }

    int fd_;
    std::unique_ptr<char[]> buffer_{new char[kTextBufferSize]};
    std::size_t used_ = 0;
};

std::unique_ptr<ITextFile> openTextFile(const std::string& path, int flags) {
    const int lookup = posix::refuseReadOnlyTarget(path);
    if (lookup != 0 && lookup != ENOENT) throwErrno(lookup);
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) throwErrno(errno);
    return std::make_unique<PosixTextFile>(fd);
}

}  // namespace

std::unique_ptr<ITextFile> PosixFileSystem::createTextFile(const std::string& path) {
    return openTextFile(path, O_CREAT | O_TRUNC);
}

std::unique_ptr<ITextFile> PosixFileSystem::appendTextFile(const std::string& path) {
    return openTextFile(path, O_APPEND);
}

}  // namespace vu
