// Creating a directory with all missing parents, and writing a file system's
// cache to its device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"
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

int PosixFileSystem::syncFileSystem(const std::string& path) {
    // Non-blocking, so that a FIFO given as the path cannot hold the run up.
    const SystemPath p(path);
    const int fd = ::open(path.empty() ? "/" : p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ioCodeFromErrno(errno);
    int result = ::syncfs(fd) == 0 ? 0 : ioCodeFromErrno(errno);
    // A failed write that a background sync of the run met is not reported
    // again here, so it is taken from there.
    struct stat st {};
    if (auto* writeback = posix::BackgroundWriteback::forCopies(); writeback && ::fstat(fd, &st) == 0) {
        const int background = writeback->takeOver(st.st_dev);
        if (result == 0 && background != 0) result = ioCodeFromErrno(background);
    }
    ::close(fd);
    return result;
}

}  // namespace vu
