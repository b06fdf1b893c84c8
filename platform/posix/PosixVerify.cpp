// Reading a copy back from its device, for the verified run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Errors.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixOutputFile.h"

namespace vu::posix {
namespace {

constexpr std::size_t kCompareBlock = std::size_t{1} << 20;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Up to size bytes of source, fewer only at its end. throws EInOutError
std::size_t readFull(IInputFile& source, char* buffer, std::size_t size) {
    std::size_t have = 0;
    while (have < size) {
        const std::size_t n = source.read(buffer + have, size - have);
        if (n == 0) break;
        have += n;
    }
    return have;
}

// Up to size bytes of the file at offset, fewer only at its end. throws EInOutError
std::size_t readFullAt(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::pread(fd, buffer + have, size - have, offset + static_cast<off_t>(have));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    return have;
}

}  // namespace

bool contentOnDeviceEquals(int fd, IInputFile& source) {
    const Descriptor copy(fd);
    // The pages just written are still in the cache and would be read from
    // there: once they are on the device, clean, they can be dropped, and
    // what is read then comes from the device. Writing the data and waiting
    // for it is enough for that; the file's name and size go to the device
    // with the run's closing sync, as for every copy, and the journal is
    // spared a commit per file. Where the data cannot be written that way,
    // the whole file is synced.
    constexpr unsigned kWriteAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(copy.fd(), 0, 0, kWriteAndWait) != 0) {
        if (errno != EINVAL && errno != ESPIPE && errno != ENOSYS && errno != EOPNOTSUPP) throwErrno(errno);
        if (::fdatasync(copy.fd()) != 0) throwErrno(errno);
    }
    (void)::posix_fadvise(copy.fd(), 0, 0, POSIX_FADV_DONTNEED);
    std::vector<char> original(kCompareBlock), copied(kCompareBlock);
    off_t offset = 0;
    while (true) {
        const std::size_t n = readFull(source, original.data(), original.size());
        // One byte more than the source gave tells a longer copy.
        const std::size_t want = n < original.size() ? n + 1 : n;
        const std::size_t m = readFullAt(copy.fd(), copied.data(), want, offset);
        if (m != n || std::memcmp(original.data(), copied.data(), n) != 0) return false;
        if (n < original.size()) return true;
        offset += static_cast<off_t>(n);
    }
}

}  // namespace vu::posix
