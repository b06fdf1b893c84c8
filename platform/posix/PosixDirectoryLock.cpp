// The hold of a run on its data directory: an advisory lock on the directory
// itself, so that no lock file is left behind and a directory that may only
// be read can still be held.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

class PosixDirectoryLock final : public IDirectoryLock {
public:
    explicit PosixDirectoryLock(int fd) : fd_(fd) {}
    ~PosixDirectoryLock() override {
        if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
    }
    PosixDirectoryLock(const PosixDirectoryLock&) = delete;
    PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::unique_ptr<IDirectoryLock> PosixFileSystem::lockDirectory(const std::string& path) {
    // A flock belongs to the open file description: a second open of the same
    // directory, in this process or any other, cannot take it while this one
    // is open, and the system drops it when the process ends, a kill -9
    // included. The descriptor is not inherited by programs started later.
    // A relative path is the program's current directory's, as for the
    // protocol that the lock guards.
    const SystemPath p(path);
    const int fd = ::open(path.empty() ? "/" : p.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    // A directory that its user may enter but not list cannot be opened, and
    // so not held; its files are still reached by their names, and the run
    // goes on unheld, as on a file system without such locks.
    if (fd < 0 && errno == EACCES && ::access(path.empty() ? "/" : p.c_str(), X_OK) == 0)
        return std::make_unique<PosixDirectoryLock>(-1);
    if (fd < 0) throwErrno(errno);
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        throw EInOutError(ioAccessDenied);
    }
    // Otherwise the file system keeps no such locks (ENOLCK, EOPNOTSUPP on
    // some network file systems): the run goes on unheld, as the protocol is
    // written unlocked there.
    return std::make_unique<PosixDirectoryLock>(fd);
}

}  // namespace vu
