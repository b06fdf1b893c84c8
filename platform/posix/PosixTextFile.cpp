// The protocol's text files: lines of bytes ended by CR LF, written through a
// buffer that goes to the disk at least once a second, locked against a
// second writer while open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

constexpr std::size_t kTextBufferSize = 16 * 1024;
// Lines held in the buffer reach the disk within this time, so that a run
// that dies leaves a record of what it did up to then.
constexpr auto kWriteInterval = std::chrono::seconds(1);

class PosixTextFile final : public ITextFile {
public:
    // created: the open made the file, whose name is then to reach the disk
    // too. firstBytes go before the first line, with it: the size of the
    // file stays as it was until then.
    PosixTextFile(int fd, std::string path, bool created, std::string_view firstBytes = {})
        : fd_(fd), path_(std::move(path)), created_(created) {
        std::memcpy(buffer_.get(), firstBytes.data(), firstBytes.size());
        used_ = firstBytes.size();
        writer_ = std::thread([this] { writePeriodically(); });
    }

    // A file dropped after an error still gets what it holds, as far as the
    // disk takes it; the error itself was raised where it happened.
    ~PosixTextFile() override {
        stopWriter();
        if (fd_ < 0) return;
        posix::writeAll(fd_, buffer_.get(), used_);
        ::close(fd_);
    }

    void writeLine(const std::string& line) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        raisePendingError();
        append(line.data(), line.size());
        append("\r\n", 2);
    }

    void close() override {
        stopWriter();
        if (fd_ < 0) throw EInOutError(ioFileNotAssigned);
        int err = pendingError_ != 0 ? pendingError_ : flush();
        pendingError_ = 0;
        // The record is complete once it is closed: its last lines, and the
        // name of a file made by this open, go to the disk now.
        if (err == 0) err = syncToDisk();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR && err == 0) throwWriteErrno(errno);
        if (err != 0) throwWriteErrno(err);
    }

private:
    // Called with mutex_ held. throws EInOutError
    void append(const char* p, std::size_t size) {
        if (used_ + size > kTextBufferSize) {
            if (const int err = flush()) throwWriteErrno(err);
            if (size > kTextBufferSize) {
                if (const int err = posix::writeAll(fd_, p, size)) throwWriteErrno(err);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, p, size);
        used_ += size;
    }

    // Called with mutex_ held.
    int flush() noexcept {
        const std::size_t n = used_;
        used_ = 0;
        return posix::writeAll(fd_, buffer_.get(), n);
    }

    // A write of the background writer that failed is raised by the next
    // line, as if that line's own write had failed. Called with mutex_ held.
    void raisePendingError() {
        if (const int err = pendingError_) {
            pendingError_ = 0;
            throwWriteErrno(err);
        }
    }

    // Every second what the buffer holds goes to the file and the file to
    // its disk, so that neither a crash of the program nor one of the system
    // loses more than the last second of the record. The flush to the disk
    // is made without the lock: the run goes on writing lines meanwhile.
    void writePeriodically() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_.wait_for(lock, kWriteInterval, [this] { return stopping_; })) {
            if (fd_ < 0 || used_ == 0 || pendingError_ != 0) continue;
            pendingError_ = flush();
            if (pendingError_ != 0) continue;
            const int fd = fd_;  // closed only after this thread has ended
            lock.unlock();
            const int err = ::fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
            lock.lock();
            if (pendingError_ == 0) pendingError_ = err;
        }
    }

    // 0 or the errno of the failure; a file system that cannot sync says so
    // by EINVAL and is left as it is.
    int syncToDisk() noexcept {
        if (::fdatasync(fd_) != 0 && errno != EINVAL) return errno;
        if (!created_) return 0;
        const std::string directory = posix::directoryOf(path_);
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return 0;  // the name is where it is, as far as can be known
        const int err = ::fsync(dir) == 0 || errno == EINVAL ? 0 : errno;
        ::close(dir);
        created_ = false;
        return err;
    }

    void stopWriter() {
        if (!writer_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_one();
        writer_.join();
    }

    int fd_;
    std::string path_;
    bool created_;
    std::unique_ptr<char[]> buffer_{new char[kTextBufferSize]};
    std::size_t used_ = 0;
    int pendingError_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread writer_;  // started once everything it uses is there
};

// What a file needs before lines are appended to it: nothing when it is
// empty or ends with a line end, else what completes its last line. A run
// killed between two writes of its buffer leaves the protocol ending inside
// a line, and the next block must begin on a line of its own. written is the
// status of the file as opened for writing; one that cannot be read is taken
// as it is.
std::string_view missingLineEnd(const std::string& path, const struct stat& written) {
    if (written.st_size == 0) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    char last = '\n';
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == written.st_dev && st.st_ino == written.st_ino && st.st_size > 0 &&
        ::pread(fd, &last, 1, st.st_size - 1) != 1)
        last = '\n';
    ::close(fd);
    return last == '\n' ? std::string_view() : last == '\r' ? std::string_view("\n") : std::string_view("\r\n");
}

std::unique_ptr<ITextFile> openTextFile(const std::string& named, bool create) {
    const SystemPath resolved(named);
    const std::string& path = resolved.str();
    const int lookup = posix::refuseReadOnlyTarget(path);
    if (lookup != 0 && lookup != ENOENT) throwErrno(lookup);
    if (struct stat st {}; lookup == 0 && ::stat(path.c_str(), &st) == 0) posix::refuseIrregularDataFile(st);

    // Non-blocking, so that a FIFO put in the file's place meanwhile cannot
    // hold the open up; the descriptor itself is looked at before any write.
    // The file is cut only once it is locked, so that a run refused here
    // leaves the protocol of the run that holds it intact.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) throwErrno(errno == ENXIO ? EACCES : errno);
    std::string_view lineEnd;
    try {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throwErrno(errno);
        posix::refuseIrregularDataFile(st);
        // A file held so by another run is refused as a file in use; a file
        // system without such locks is written unlocked.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            throw EInOutError(ioAccessDenied);
        if (create && ::ftruncate(fd, 0) != 0) throwErrno(errno);
        if (::fcntl(fd, F_SETFL, create ? 0 : O_APPEND) != 0) throwErrno(errno);
        if (!create) lineEnd = missingLineEnd(path, st);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return std::make_unique<PosixTextFile>(fd, path, lookup == ENOENT, lineEnd);
}

}  // namespace

std::unique_ptr<ITextFile> PosixFileSystem::createTextFile(const std::string& path) {
    return openTextFile(path, /*create*/ true);
}

std::unique_ptr<ITextFile> PosixFileSystem::appendTextFile(const std::string& path) {
    return openTextFile(path, /*create*/ false);
}

}  // namespace vu
