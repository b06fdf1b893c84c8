#include "platform/posix/PosixCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace vu::posix {
namespace {

// A source and its target are open at once, and the protocol beside them
// uses its own buffer; a few more are kept for other callers.
constexpr std::size_t kSpareBuffers = 4;
// The kernel copies to and from a page-aligned buffer markedly faster than to
// one at the allocator's 16-byte offset.
constexpr std::align_val_t kBufferAlignment{4096};

// Reserved at once, so that giving a buffer back never allocates.
std::vector<FileBuffer::Block>& spareBuffers() {
    static thread_local std::vector<FileBuffer::Block> spare = [] {
        std::vector<FileBuffer::Block> v;
        v.reserve(kSpareBuffers);
        return v;
    }();
    return spare;
}

}  // namespace

char* FileBuffer::get() const {
    if (!block_) {
        auto& spare = spareBuffers();
        if (spare.empty()) {
            block_.reset(new (kBufferAlignment) char[kFileBufferSize]);
        } else {
            block_ = std::move(spare.back());
            spare.pop_back();
        }
    }
    return block_.get();
}

void FileBuffer::Release::operator()(char* block) const noexcept { ::operator delete[](block, kBufferAlignment); }

FileBuffer::~FileBuffer() {
    if (!block_) return;
    auto& spare = spareBuffers();
    if (spare.size() < kSpareBuffers) spare.push_back(std::move(block_));
}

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

int writeAll(int fd, const char* p, std::size_t size) noexcept {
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

void refuseIrregularDataFile(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) throw EInOutError(ioAccessDenied);
}

int refuseReadOnlyTarget(const std::string& path) { return refuseReadOnlyTarget(AT_FDCWD, path.c_str()); }

int refuseReadOnlyTarget(int dirFd, const char* name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, 0) != 0) return errno;
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) throw EInOutError(ioAccessDenied);
    return 0;
}

}  // namespace vu::posix
