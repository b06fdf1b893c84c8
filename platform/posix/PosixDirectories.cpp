// Creating a directory with all missing parents, and writing a file system's
// cache to its device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/Processors.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNameLookups.h"
#include "platform/posix/PosixWriteback.h"

namespace vu {
namespace {

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(std::string path) {
    while (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
    // The stripped root "" (and "/" itself) always exists.
    if (path.empty() || path == std::string(1, kPathSeparator)) return true;
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    switch (errno) {
    case EEXIST: return isDirectory(path);
    case ENOENT: {
        // A parent is missing: make it, then try again. A path that is too
        // long fails with ENAMETOOLONG above and is never shortened.
        const auto cut = path.rfind(kPathSeparator);
        if (cut == std::string::npos) return false;
        if (!makeDirectories(path.substr(0, cut))) return false;
        return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(path));
    }
    default: return false;
    }
}

}  // namespace

bool PosixFileSystem::forceDirectories(const std::string& path) {
    // The copy asks for its target directory before every file; when it is
    // there, which is nearly always, one lookup answers.
    if (path.empty()) return true;
    const SystemPath p(path);
    if (isDirectory(p.str())) return true;
    return makeDirectories(p.str());
}

namespace {

class PosixWrittenFileSystem final : public IWrittenFileSystem {
public:
    // writeback: the background sync of the file system that holds it, or nothing.
    PosixWrittenFileSystem(int fd, posix::BackgroundWriteback* writeback) : fd_(fd), writeback_(writeback) {
        struct stat st {};
        device_ = ::fstat(fd_, &st) == 0 ? st.st_dev : 0;
    }
    ~PosixWrittenFileSystem() override { ::close(fd_); }
    PosixWrittenFileSystem(const PosixWrittenFileSystem&) = delete;
    PosixWrittenFileSystem& operator=(const PosixWrittenFileSystem&) = delete;

    int sync() override {
        // The sync reports every write of the file system that failed since
        // this descriptor was opened, and one nobody has been told of yet.
        int err = ::syncfs(fd_) == 0 ? 0 : errno;
        // A failed write that a background sync of the run met is not
        // reported again here, so it is taken from there.
        if (writeback_ && device_ != 0) {
            const int background = writeback_->takeOver(device_);
            if (err == 0) err = background;
        }
        // A file system that an error turned read-only writes nothing more,
        // and its sync need not say so: what the cache still held is lost.
        struct statvfs fs {};
        if (err == EROFS || (err == 0 && ::fstatvfs(fd_, &fs) == 0 && (fs.f_flag & ST_RDONLY)))
            return ioWriteProtected;
        return err == 0 ? 0 : ioCodeFromWriteErrno(err);
    }

private:
    int fd_;
    posix::BackgroundWriteback* writeback_;
    dev_t device_ = 0;
};

// Non-blocking, so that a FIFO given as the path cannot hold the run up.
int openForSync(const std::string& path) {
    const SystemPath p(path);
    return ::open(path.empty() ? "/" : p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// Two threads for each side where there are cores enough for both sides,
// the walk and the threads that copy ahead; else one.
unsigned lookupThreadsPerSide() { return usableProcessors() >= 8 ? 2 : 1; }

}  // namespace

PosixFileSystem::PosixFileSystem()
    : writeback_(posix::BackgroundWriteback::forCopies()),
      ahead_(posix::aheadFileSystemOf(*this)),
      sourceLookups_(std::make_shared<posix::NameLookupThreads>(lookupThreadsPerSide())),
      nameLookups_(std::make_shared<posix::NameLookupThreads>(lookupThreadsPerSide())) {}

// Stops the background sync and waits for it; the copies it had not synced
// yet are the system's to write.
PosixFileSystem::~PosixFileSystem() = default;

int PosixFileSystem::syncFileSystem(const std::string& path) {
    const int fd = openForSync(path);
    if (fd < 0) return ioCodeFromErrno(errno);
    return PosixWrittenFileSystem(fd, writeback_.get()).sync();
}

std::unique_ptr<IWrittenFileSystem> PosixFileSystem::holdForSync(const std::string& path) {
    const int fd = openForSync(path);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixWrittenFileSystem>(fd, writeback_.get());
}

}  // namespace vu
