// Fail-safe output files. The new content is written into an unnamed file in
// the target's directory (O_TMPFILE) that is linked under the target's name
// only once it is complete; where the file system has no unnamed files, into
// the temporary name that is renamed when the content is published. Either
// way nothing partial ever stands under the target's name, also after a crash
// or a kill, and a file dropped before it is published leaves no trace.
//
// Every name is reached from the open directory that holds it, never by a
// path: a directory of the target tree that is swapped for a symbolic link
// once it has been opened is not written through, and the kernel does not
// walk the whole path again for every call.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>
#include <string_view>
#include <thread>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/Processors.h"
#include "platform/Text.h"
#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixCommon.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixInputFile.h"
#include "platform/posix/PosixNameLookups.h"
#include "platform/posix/PosixOutputFile.h"
#include "platform/posix/PosixSearch.h"
#include "platform/posix/PosixWriteback.h"

namespace vu {
namespace {

using posix::directoryOf;
using posix::kFileBufferSize;
using posix::nameOf;

constexpr const char* kTemporaryPrefix = ".~";
constexpr const char* kTemporarySuffix = ".vutmp";

// An open directory, shared by the directory handle and the output files
// made in it, which may outlive the handle (not the file system that made
// them, whose background sync they reach).
class DirectoryDescriptor {
public:
    // writeback: the background sync of the file system that opened it, or
    // nothing. syncedAs: the device of the target root it was opened below,
    // where known.
    DirectoryDescriptor(int fd, posix::BackgroundWriteback* writeback, dev_t syncedAs = kNotLookedUp)
        : fd_(fd), writeback_(writeback), device_(syncedAs) {}
    ~DirectoryDescriptor() { ::close(fd_); }
    DirectoryDescriptor(const DirectoryDescriptor&) = delete;
    DirectoryDescriptor& operator=(const DirectoryDescriptor&) = delete;
    int fd() const { return fd_; }
    // The device the run's closing sync names the directory's copies by: that
    // of the target root it was opened below, since a directory below may lie
    // on another (a file system mounted there, a subvolume of its own), else
    // its own, looked up at the first call; 0 when unknown.
    dev_t device() const {
        dev_t device = device_.load(std::memory_order_relaxed);
        if (device == kNotLookedUp) {
            struct stat st {};
            device = ::fstat(fd_, &st) == 0 ? st.st_dev : 0;
            device_.store(device, std::memory_order_relaxed);
        }
        return device;
    }
    // Where its copies go to be written out soon, or nothing.
    posix::BackgroundWriteback* writeback() const { return writeback_; }

private:
    static constexpr dev_t kNotLookedUp = ~dev_t{0};
    int fd_;
    posix::BackgroundWriteback* writeback_;
    mutable std::atomic<dev_t> device_;
};

using SharedDirectory = std::shared_ptr<const DirectoryDescriptor>;

// Linking an open unnamed file needs its /proc entry or the privilege to link
// by the descriptor itself (CAP_DAC_READ_SEARCH, which root has).
bool canLinkUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
    return can;
}

// The kernel's copy fails with these where it cannot copy between the two
// files (another file system, a kernel or file system without it); the data
// then goes through the buffer.
bool kernelCopyRefused(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
}

// The kernel copies up to this much per call, so that a huge file is not one
// call that nothing can interrupt.
constexpr std::size_t kKernelCopyChunk = std::size_t{1} << 30;

// A large file goes to its device while it is copied, a part at a time, not
// only once it is complete: the disk writes its first parts while the
// kernel copies the next, and the sync before the closing line finds little
// left. Small files are left to the background sync (their writeback beside
// the copies held up the next files more than it saved at the end).
constexpr off_t kWriteOutWhileCopyingFrom = off_t{64} << 20;
constexpr std::size_t kWriteOutPart = std::size_t{32} << 20;

// What stands under a temporary name.
enum class Temporary { Gone, Held, Removed };

// A run holds the temporary it writes locked (flock) for as long as it stands
// under that name; one that nobody holds is what a killed run left, and is
// removed. An empty one made a moment ago counts as held: its run may not
// have locked it yet. Whatever cannot be looked at (a link, a FIFO, another
// user's file) is left where it is.
Temporary removeIfStale(int dirFd, const char* name) noexcept {
    // For writing where it can be (a network file system locks only files
    // open for writing), which leaves its content and times as they are.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dirFd, name, O_WRONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::openat(dirFd, name, O_RDONLY | kFlags);
    if (fd < 0) return errno == ENOENT ? Temporary::Gone : Temporary::Held;
    Temporary state = Temporary::Held;
    struct stat st {};
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto unheld = [fd] {
        // Where the file system has no locks, nothing can tell a live run's.
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_size == 0 && now.tv_sec - st.st_ctim.tv_sec < 10) &&
        unheld()) {
        // Still the file that was looked at: one that took the name meanwhile
        // belongs to a live run.
        struct stat named {};
        if (::fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
            state = Temporary::Gone;
        else if (named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            state = ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT ? Temporary::Removed : Temporary::Held;
    }
    ::close(fd);
    return state;
}

}  // namespace

namespace posix {

void removeIfStaleTemporary(int dirFd, const dirent64& entry) noexcept {
    static const std::size_t prefix = std::strlen(kTemporaryPrefix), suffix = std::strlen(kTemporarySuffix);
    const std::string_view name(entry.d_name);
    if (entry.d_type != DT_REG && entry.d_type != DT_UNKNOWN) return;
    if (name.size() <= prefix + suffix || !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return;
    removeIfStale(dirFd, entry.d_name);
}

}  // namespace posix

namespace {

// The stale temporaries of the directory dirFd go (see removeIfStale). Read
// straight into a buffer of its own: the look costs a walk that copies
// nothing one listing per directory, and nothing more.
void removeStaleTemporariesIn(int dirFd) noexcept {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[16384];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            posix::removeIfStaleTemporary(dirFd, *entry);
        }
    }
    ::close(fd);
}

// How long a copy waits for a temporary that a live run holds: the moment
// between its link and its rename, unless that run stands still.
constexpr auto kHeldTemporaryWait = std::chrono::seconds(2);
// Below this size a copy made ahead on a machine of few processors waits for
// the background sync instead of being sent to its device at once: starting
// the writeback of a small file costs its thread about as much as copying it,
// and the sync a moment later writes a directory's worth in one go.
constexpr off_t kWriteOutAtFinishBytes = 1 << 20;
// From this many processors every copy made ahead starts its writeback at
// once. The kernel writes a sync's files out one after the other on one
// thread, which on 20,000 small files is most of the run's end; started by
// the workers, that work is spread over their processors while they copy.
// On four processors or fewer the workers have none to spare for it.
constexpr unsigned kWriteOutSmallFromProcessors = 5;

off_t writeOutAtFinishFrom() noexcept {
    static const off_t from = usableProcessors() >= kWriteOutSmallFromProcessors ? 0 : kWriteOutAtFinishBytes;
    return from;
}

class PosixOutputFile final : public IOutputFile {
public:
    // temporary is empty for an unnamed file; else the file stands under that
    // name until it is published.
    PosixOutputFile(int fd, SharedDirectory dir, std::string name, std::string temporary, bool targetExisted,
                    Durability durability)
        : fd_(fd),
          dir_(std::move(dir)),
          name_(std::move(name)),
          temporary_(std::move(temporary)),
          unnamed_(temporary_.empty()),
          targetExisted_(targetExisted),
          durability_(durability) {}

    ~PosixOutputFile() override { discard(); }

    std::size_t write(const void* buffer, std::size_t size) override {
        if (fd_ < 0 || finished_) throw EInOutError(ioFileNotAssigned);
        const auto* p = static_cast<const char*>(buffer);
        if (used_ + size > kFileBufferSize) {
            flush();
            if (size >= kFileBufferSize) {
                fail(posix::writeAll(fd_, p, size));
                return size;
            }
        }
        std::memcpy(block() + used_, p, size);
        used_ += size;
        return size;
    }

    void copyFrom(IInputFile& source) override {
        auto* in = dynamic_cast<posix::PosixInputFile*>(&source);
        if (!in || !in->untouched() || fd_ < 0 || finished_) {
            IOutputFile::copyFrom(source);
            return;
        }
        flush();
        if (in->maybeSparse()) copySparse(*in);
        else copyDense(*in);
    }

    void finish() override {
        if (fd_ < 0 || finished_) throw EInOutError(ioFileNotAssigned);
        flush();
        if (durability_ == Durability::Synced && ::fsync(fd_) != 0) fail(errno);
        // A copy made ahead starts on its way to the device at once, on the
        // worker's time: the run syncs its targets before it ends, and content
        // written out meanwhile leaves that sync less to do. A hint only; a
        // file system that cannot take it is synced at the end all the same.
        // (A copy made in its turn does not: writeback beside the committing
        // thread holds up its next files more than it saves at the end.)
        if (writeOutAtFinish_) {
            const off_t from = writeOutAtFinishFrom();
            if (from == 0 || ::lseek(fd_, 0, SEEK_END) >= from)
                (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        if (!unnamed_) {
            // A close that reports an error (a network file system's late
            // write failure) fails the content before it has a name.
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR) fail(errno);
        }
        finished_ = true;
    }

    void publish() override {
        if (!finished_ || published_ || name_.empty()) throw EInOutError(ioFileNotAssigned);
        if (unnamed_) {
            publishUnnamed();
            // The content has its name now; a close that still reports an
            // error fails the file all the same.
            const int fd = fd_;
            fd_ = -1;
            published_ = true;
            writeOutSoon();
            if (::close(fd) != 0 && errno != EINTR) throwWriteErrno(errno);
        } else {
            if (!targetExisted_) refuseTargetThatTurnedUp();
            if (::renameat(dir_->fd(), temporary_.c_str(), dir_->fd(), name_.c_str()) != 0) fail(errno);
            temporary_.clear();
            published_ = true;
            writeOutSoon();
        }
        if (durability_ == Durability::Synced) syncDirectory();
    }

    bool contentOnDeviceEquals(IInputFile& source) override {
        if (!finished_ || published_) throw EInOutError(ioFileNotAssigned);
        // A second, reading description of the same file: the unnamed one
        // through its descriptor, the other under its temporary name.
        int fd;
        if (unnamed_) {
            char self[40];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
            fd = ::open(self, O_RDONLY | O_CLOEXEC);
        } else {
            fd = ::openat(dir_->fd(), temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) throwErrno(errno);
        return posix::contentOnDeviceEquals(fd, source);
    }

    // Its content is to be written out to the device as soon as it is finished.
    void writeOutAtFinish() { writeOutAtFinish_ = true; }

    // An unnamed file made ahead, finished, that has no directory and name yet.
    bool adoptable() const { return unnamed_ && finished_ && !published_ && name_.empty() && fd_ >= 0; }
    // Gives it the directory and name that publish() puts it under.
    void adopt(SharedDirectory dir, std::string name, bool targetExisted) {
        dir_ = std::move(dir);
        name_ = std::move(name);
        targetExisted_ = targetExisted;
    }
    // Gives the unnamed file, finished, name in dir where nothing stands
    // under it: 0 once it stands there, closed; EEXIST, and it stays
    // unnamed, where the name is taken. The identity of the named file goes
    // to named. throws EInOutError (it stays unnamed)
    int linkIfAbsent(const SharedDirectory& dir, const std::string& name, struct stat& named) {
        if (!adoptable()) throw EInOutError(ioFileNotAssigned);
        if (::fstat(fd_, &named) != 0) throwErrno(errno);
        dir_ = dir;
        if (linkTo(name.c_str()) != 0) {
            const int err = errno;
            dir_.reset();
            if (err == EEXIST) return EEXIST;
            throwErrno(err);
        }
        name_ = name;
        const int fd = fd_;
        fd_ = -1;
        published_ = true;
        writeOutSoon();
        // A close that reports an error fails the copy: its name goes again.
        if (::close(fd) != 0 && errno != EINTR) {
            const int err = errno;
            ::unlinkat(dir_->fd(), name_.c_str(), 0);
            throwWriteErrno(err);
        }
        return 0;
    }

private:
    // Gives the unnamed file the target's name: a link straight to the name
    // when there was no target, else a link to the temporary name that is
    // then renamed over the target, which replaces it in one step. Between
    // the two a kill leaves the complete copy under the temporary name, which
    // the next run that visits the directory removes. The file is locked
    // before it takes the temporary name, so that a run replacing the same
    // target meanwhile waits for it instead of removing it. throws EInOutError
    void publishUnnamed() {
        if (!targetExisted_) {
            if (linkTo(name_.c_str()) == 0) return;
            if (errno != EEXIST) fail(errno);
            refuseTargetThatTurnedUp();
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) fail(errno);
        const std::string temp = posix::temporaryNameFor(name_);
        const auto until = std::chrono::steady_clock::now() + kHeldTemporaryWait;
        while (linkTo(temp.c_str()) != 0) {
            if (errno != EEXIST) fail(errno);
            if (std::chrono::steady_clock::now() > until) fail(EBUSY);
            if (removeIfStale(dir_->fd(), temp.c_str()) == Temporary::Held)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (::renameat(dir_->fd(), temp.c_str(), dir_->fd(), name_.c_str()) != 0) {
            const int err = errno;
            ::unlinkat(dir_->fd(), temp.c_str(), 0);
            fail(err);
        }
    }

    int linkTo(const char* name) noexcept {
        // Linking by the descriptor itself spares the walk through /proc, but
        // needs CAP_DAC_READ_SEARCH; without it the kernel answers ENOENT (or
        // EPERM), which /proc then tells apart from a missing directory.
        static std::atomic<bool> byDescriptorRefused{false};
        const bool triedDescriptor = !byDescriptorRefused.load(std::memory_order_relaxed);
        if (triedDescriptor) {
            if (::linkat(fd_, "", dir_->fd(), name, AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT && errno != EPERM) return -1;
        }
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
        if (::linkat(AT_FDCWD, self, dir_->fd(), name, AT_SYMLINK_FOLLOW) != 0) return -1;
        if (triedDescriptor) byDescriptorRefused.store(true, std::memory_order_relaxed);
        return 0;
    }

    // A copy goes to the device with the next background sync of its file
    // system, made ahead or in turn (one made ahead is on its way already,
    // and the sync tells of a write of it that failed); a synced file is
    // there.
    void writeOutSoon() const noexcept {
        if (durability_ != Durability::Normal) return;
        if (auto* writeback = dir_->writeback()) writeback->noteWritten(dir_->fd(), dir_->device());
    }

    // The new name lives in the directory; without this a crash soon after
    // could bring back the old file. The content has its name by now, so a
    // directory that cannot be synced is no failure of the save.
    void syncDirectory() noexcept {
        const int fd = ::openat(dir_->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        ::fsync(fd);
        ::close(fd);
    }

    // A target that was not there at the start holds its read-only attribute
    // all the same: replacing it would undo what the look at the start
    // guards. throws EInOutError
    void refuseTargetThatTurnedUp() {
        try {
            posix::refuseReadOnlyTarget(dir_->fd(), name_.c_str());
        } catch (const EInOutError&) {
            discard();
            throw;
        }
    }

    // The whole file by the kernel, which clones where the file system can.
    // A short copy that has reached the length seen at the open is the end,
    // as with a read. throws EInOutError
    void copyDense(posix::PosixInputFile& in) {
        const off_t size = in.expectedSize();
        const bool writeOut = size >= kWriteOutWhileCopyingFrom;
        // Where the copy begins in the file, for the parts written out.
        const off_t start = writeOut ? ::lseek(fd_, 0, SEEK_CUR) : 0;
        const std::size_t chunk = writeOut && start >= 0 ? kWriteOutPart : kKernelCopyChunk;
        off_t done = 0;
        for (;;) {
            // One byte more than is left, so that a small file ends in one call.
            const std::size_t want = size > done ? std::min<std::size_t>(static_cast<std::size_t>(size - done) + 1,
                                                                         chunk)
                                                 : kFileBufferSize;
            const ssize_t n = ::copy_file_range(in.fd(), nullptr, fd_, nullptr, want, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (!kernelCopyRefused(errno)) fail(errno);
                // Both descriptors stand where the kernel left them.
                copyThroughBuffer(in.fd(), -1, -1, size > done ? size - done : -1);
                return;
            }
            if (chunk == kWriteOutPart) startWriteOut(start + done, n);
            done += n;
            if (n == 0 || (static_cast<std::size_t>(n) < want && size > 0 && done >= size)) return;
        }
    }

    // Only the data of a file with holes: the holes stay holes in the copy,
    // whatever the kernel's copy does with them. throws EInOutError
    void copySparse(posix::PosixInputFile& in) {
        const off_t size = in.expectedSize();
        const std::size_t chunk = size >= kWriteOutWhileCopyingFrom ? kWriteOutPart : kKernelCopyChunk;
        off_t at = 0;
        bool kernel = true;
        while (at < size) {
            const off_t data = ::lseek(in.fd(), at, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;  // nothing but a hole to the end
                if (at == 0) {
                    // No way to find the holes here: copy it all.
                    copyDense(in);
                    return;
                }
                fail(errno);
            }
            off_t hole = ::lseek(in.fd(), data, SEEK_HOLE);
            if (hole < 0 || hole > size) hole = size;
            off_t from = data, to = data;
            while (kernel && from < hole) {
                const ssize_t n = ::copy_file_range(in.fd(), &from, fd_, &to,
                                                    std::min<std::size_t>(static_cast<std::size_t>(hole - from),
                                                                          chunk),
                                                    0);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (!kernelCopyRefused(errno)) fail(errno);
                    kernel = false;
                } else if (n == 0) {
                    hole = from;  // the file got shorter meanwhile
                } else if (chunk == kWriteOutPart) {
                    startWriteOut(to - n, n);
                }
            }
            if (from < hole) copyThroughBuffer(in.fd(), from, to, hole - from);
            at = hole;
        }
        if (::ftruncate(fd_, size) != 0) fail(errno);
    }

    // Sends a part of the content on its way to the device; a hint only, as
    // at finish().
    void startWriteOut(off_t at, off_t length) const noexcept {
        (void)::sync_file_range(fd_, at, length, SYNC_FILE_RANGE_WRITE);
    }

    // The copy by read and write through the file's buffer: from the
    // descriptors' positions when at is -1, else at that offset of both, for
    // length bytes (to the end when -1). throws EInOutError
    void copyThroughBuffer(int in, off_t at, off_t out, off_t length) {
        char* const buffer = block();
        while (length != 0) {
            const std::size_t want =
                length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), kFileBufferSize) : kFileBufferSize;
            const ssize_t n = at < 0 ? ::read(in, buffer, want) : ::pread(in, buffer, want, at);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            if (n == 0) return;
            if (out < 0) {
                fail(posix::writeAll(fd_, buffer, static_cast<std::size_t>(n)));
            } else {
                for (ssize_t put = 0; put < n;) {
                    const ssize_t k = ::pwrite(fd_, buffer + put, static_cast<std::size_t>(n - put), out + put);
                    if (k < 0 && errno == EINTR) continue;
                    if (k <= 0) fail(k < 0 ? errno : ENOSPC);
                    put += k;
                }
                at += n;
                out += n;
            }
            if (length > 0) length -= n;
        }
    }

    // Hands the buffered bytes to the system. throws EInOutError
    void flush() {
        if (used_ == 0) return;
        const std::size_t n = used_;
        used_ = 0;
        fail(posix::writeAll(fd_, block(), n));
    }

    // Drops the file and raises the error, unless err is 0. throws EInOutError
    void fail(int err) {
        if (err == 0) return;
        discard();
        throwWriteErrno(err);
    }

    void discard() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!temporary_.empty()) {
            ::unlinkat(dir_->fd(), temporary_.c_str(), 0);
            temporary_.clear();
        }
    }

    int fd_;
    SharedDirectory dir_;
    std::string name_;
    std::string temporary_;
    bool unnamed_;
    bool targetExisted_;
    Durability durability_;
    bool finished_ = false;
    bool writeOutAtFinish_ = false;
    bool published_ = false;
    // Taken at the first write: a copy that the kernel makes needs none, and
    // copies held ahead of their commit would each hold one.
    std::optional<posix::FileBuffer> buffer_;
    std::size_t used_ = 0;

    char* block() {
        if (!buffer_) buffer_.emplace();
        return buffer_->get();
    }
};

enum class Naming { UnnamedWherePossible, Temporary };

// A new file may carry the default mode of a new file (0666 less the umask),
// and no more than its source: a 0600 source gives a 0600 copy. The owner's
// write permission stays, so that the copy is not read-only.
mode_t newFileMode(FilePermissions permissions) {
    return static_cast<mode_t>(0666 & (permissions.value | S_IWUSR));
}

// Whether a target of name stands in dir. A read-only target or a directory
// fails here; so does a name that is too long, before anything is written.
// When the caller has just found nothing, creating the file in the directory
// tells the rest, and a target that turns up meanwhile is looked at when the
// file takes its name. throws EInOutError
bool lookAtTarget(const SharedDirectory& dir, const std::string& name, TargetHint hint) {
    if (hint == TargetHint::NothingFound && name.size() <= NAME_MAX) return false;
    const int lookup = posix::refuseReadOnlyTarget(dir->fd(), name.c_str());
    if (lookup != 0 && lookup != ENOENT) throwErrno(lookup);
    return lookup == 0;
}

// throws EInOutError
std::unique_ptr<IOutputFile> createIn(const SharedDirectory& dir, const std::string& name, Durability durability,
                                      Naming naming, TargetHint hint, FilePermissions permissions) {
    const bool targetExisted = lookAtTarget(dir, name, hint);
    const mode_t mode = newFileMode(permissions);

    if (naming == Naming::UnnamedWherePossible && canLinkUnnamedFiles()) {
        const int fd = ::openat(dir->fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) return std::make_unique<PosixOutputFile>(fd, dir, name, std::string(), targetExisted, durability);
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwErrno(errno);
    }

    // Without unnamed files the content is written under the temporary name,
    // held locked while it is written. One found there that no live run
    // holds is what an earlier copy of this file left behind; one that a
    // live run holds refuses the copy as a file in use.
    std::string temp = posix::temporaryNameFor(name);
    int fd = ::openat(dir->fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) {
        if (removeIfStale(dir->fd(), temp.c_str()) == Temporary::Held) throwErrno(EBUSY);
        fd = ::openat(dir->fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    }
    if (fd < 0) throwErrno(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(dir->fd(), temp.c_str(), 0);
        throwErrno(err);
    }
    return std::make_unique<PosixOutputFile>(fd, dir, name, std::move(temp), targetExisted, durability);
}

// The directory of a path, open, as the path names it. throws EInOutError
SharedDirectory openDirectoryOf(const std::string& path, posix::BackgroundWriteback* writeback) {
    // A path too long for the system fails as it would by its path, also where
    // the name alone would fit beside the open directory.
    if (path.size() >= PATH_MAX) throwErrno(ENAMETOOLONG);
    const int fd = ::open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno);
    return std::make_shared<const DirectoryDescriptor>(fd, writeback);
}

// throws EInOutError
std::unique_ptr<IOutputFile> createOutputFile(const std::string& path, Durability durability, Naming naming,
                                              TargetHint hint, posix::BackgroundWriteback* writeback) {
    // A directory part that is missing or no directory fails at its open.
    return createIn(openDirectoryOf(path, writeback), nameOf(path), durability, naming, hint, FilePermissions{0666});
}

// Only file systems known to compare names byte for byte count, and of
// those that can fold case for one directory, a directory without it.
bool namesAreExactIn(int dirFd) {
    constexpr unsigned long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E, kTmpfs = 0x01021994;
    struct statfs fs {};
    if (::fstatfs(dirFd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == kXfs || type == kBtrfs) return true;
    if (type != kExt4 && type != kTmpfs) return false;
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return known && !(flags & FS_CASEFOLD_FL);
}

class PosixTargetDirectory final : public ITargetDirectory {
public:
    // pathLength: of the directory's whole path as the caller names it.
    // rootDevice: of the target root that the directory lies below.
    PosixTargetDirectory(int fd, std::size_t pathLength, dev_t rootDevice, posix::BackgroundWriteback* writeback,
                         std::shared_ptr<posix::NameLookupThreads> lookupThreads)
        : dir_(std::make_shared<const DirectoryDescriptor>(fd, writeback, rootDevice)),
          pathLength_(pathLength),
          lookupThreads_(std::move(lookupThreads)) {}
    ~PosixTargetDirectory() override { stopLookingAhead(); }
    PosixTargetDirectory(const PosixTargetDirectory&) = delete;
    PosixTargetDirectory& operator=(const PosixTargetDirectory&) = delete;

    std::optional<FileStatus> fileTimeAndSize(const std::string& name) override {
        posix::EntryStatus entry;
        if (!posix::statEntry(dir_->fd(), name.c_str(), entry)) return std::nullopt;
        return posix::timeAndSizeOf(entry);
    }

    std::unique_ptr<IOutputFile> createForWriting(const std::string& name, TargetHint hint,
                                                  FilePermissions permissions) override {
        if (name.empty() || name.find(kPathSeparator) != std::string::npos) throwErrno(EINVAL);
        // A path too long for the system fails as it would by its path,
        // although the open directory could reach the name.
        if (pathLength_ + 1 + name.size() >= PATH_MAX) throwErrno(ENAMETOOLONG);
        stopLookingAhead();
        return createIn(dir_, name, Durability::Normal, Naming::UnnamedWherePossible, hint, permissions);
    }

    bool stillExists() override {
        struct stat st {};
        return ::fstat(dir_->fd(), &st) == 0 && st.st_nlink > 0;
    }

    std::unique_ptr<IOutputFile> adoptUnnamed(std::unique_ptr<IOutputFile> file, const std::string& name,
                                              TargetHint hint) override {
        auto* out = dynamic_cast<PosixOutputFile*>(file.get());
        if (!out || !out->adoptable()) return nullptr;
        if (name.empty() || name.find(kPathSeparator) != std::string::npos) throwErrno(EINVAL);
        // A path too long for the system is refused as createForWriting
        // refuses it, so that the copy in turn shows it with its attempts.
        if (pathLength_ + 1 + name.size() >= PATH_MAX) throwErrno(ENAMETOOLONG);
        stopLookingAhead();
        // A file on another file system fails at its link (EXDEV).
        out->adopt(dir_, name, lookAtTarget(dir_, name, hint));
        return file;
    }

    bool namesAreExact() override {
        if (!exactNames_) exactNames_ = namesAreExactIn(dir_->fd());
        return *exactNames_;
    }

    void removeStaleTemporaries() noexcept override { removeStaleTemporariesIn(dir_->fd()); }

    bool lookUpNamesAhead(bool sweep) override {
        stopLookingAhead();
        if (lookupThreads_) lookups_ = lookupThreads_->begin(dir_, dir_->fd(), sweep);
        if (!lookups_ && sweep) removeStaleTemporaries();
        return lookups_ != nullptr;
    }

    bool lookedUpAhead(const std::string& name, std::optional<FileStatus>& status) override {
        std::optional<posix::EntryStatus> entry;
        if (!lookups_ || !lookups_->find(name, entry)) return false;
        status = entry ? std::optional(posix::timeAndSizeOf(*entry)) : std::nullopt;
        return true;
    }

    void stopLookingAhead() override {
        if (!lookups_) return;
        lookups_->cancel();
        lookups_.reset();
    }

private:
    SharedDirectory dir_;
    std::size_t pathLength_;
    std::optional<bool> exactNames_;
    std::shared_ptr<posix::NameLookupThreads> lookupThreads_;
    std::shared_ptr<posix::DirectoryLookups> lookups_;
};

constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens below relative to dirFd, refusing a symbolic link anywhere in it and
// any way out of dirFd, in one call where the kernel offers it. -1 with errno.
int openBeneath(int dirFd, const std::string& below) {
    static std::atomic<bool> unavailable{false};
    if (!unavailable.load(std::memory_order_relaxed)) {
        open_how how {};
        how.flags = kDirectoryFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, dirFd, below.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        unavailable.store(true, std::memory_order_relaxed);
    }
    errno = ENOSYS;
    return -1;
}

// Walks below name by name from dirFd, none of them followed when it is a
// symbolic link, making the missing ones with create (each one made, as the
// part of below up to it, goes to made where given). -1 with errno.
int openNameByName(int dirFd, const std::string& below, bool create, std::vector<std::string>* made = nullptr) {
    int current = -1;  // -1: still at dirFd, which is not ours to close
    std::size_t start = 0;
    while (start <= below.size()) {
        std::size_t end = below.find(kPathSeparator, start);
        if (end == std::string::npos) end = below.size();
        const std::string name = below.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "." || name == "..") {
            if (current >= 0) ::close(current);
            errno = EINVAL;
            return -1;
        }
        const int from = current >= 0 ? current : dirFd;
        int next = ::openat(from, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(from, name.c_str(), 0777) == 0) {
                if (made) made->push_back(below.substr(0, end));
                next = ::openat(from, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
            } else if (errno == EEXIST) {
                next = ::openat(from, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
            }
        }
        const int err = errno;
        if (current >= 0) ::close(current);
        if (next < 0) {
            errno = err;
            return -1;
        }
        current = next;
    }
    return current >= 0 ? current : ::openat(dirFd, ".", kDirectoryFlags);
}

}  // namespace

std::unique_ptr<IOutputFile> PosixFileSystem::createForWriting(const std::string& path, Durability durability,
                                                             TargetHint hint) {
    const SystemPath p(path);
    return createOutputFile(p.str(), durability, Naming::UnnamedWherePossible, hint, writeback_.get());
}

std::unique_ptr<ITargetDirectory> PosixFileSystem::openTargetDirectory(const std::string& named,
                                                                       const std::string& below, bool create) {
    const SystemPath resolved(named);
    const std::string& root = resolved.str();
    // The root as it was named: a link there is the user's own choice (a
    // backup directory that leads to a mounted disk).
    const std::string rootPath = root.empty() ? std::string(1, kPathSeparator) : root;
    const std::size_t pathLength = below.empty() ? root.size() : root.size() + 1 + below.size();
    if (pathLength >= PATH_MAX) return nullptr;
    int rootFd = ::open(rootPath.c_str(), kDirectoryFlags);
    if (rootFd < 0 && create && errno == ENOENT && forceDirectories(rootPath))
        rootFd = ::open(rootPath.c_str(), kDirectoryFlags);
    if (rootFd < 0) return nullptr;
    // The closing sync of the run names the file system by the root.
    struct stat rootStatus {};
    const dev_t rootDevice = ::fstat(rootFd, &rootStatus) == 0 ? rootStatus.st_dev : 0;
    if (below.empty()) return std::make_unique<PosixTargetDirectory>(rootFd, pathLength, rootDevice, writeback_.get(),
                                                                       nameLookups_);

    int fd = openBeneath(rootFd, below);
    if (fd < 0 && (errno == ENOSYS || (errno == ENOENT && create))) fd = openNameByName(rootFd, below, create);
    ::close(rootFd);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixTargetDirectory>(fd, pathLength, rootDevice, writeback_.get(), nameLookups_);
}

namespace posix {

namespace {


// A copy that its worker named: the directory it stands in and the file
// it is, so that only this copy's name goes again.
class PosixNamedAhead final : public INamedAhead {
public:
    PosixNamedAhead(SharedDirectory dir, std::string name, const struct stat& named)
        : dir_(std::move(dir)), name_(std::move(name)), device_(named.st_dev), inode_(named.st_ino) {}
    void unname() noexcept override {
        struct stat st {};
        if (::fstatat(dir_->fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
            st.st_ino == inode_)
            ::unlinkat(dir_->fd(), name_.c_str(), 0);
    }

private:
    SharedDirectory dir_;
    std::string name_;
    dev_t device_;
    ino_t inode_;
};

std::unique_ptr<IOutputFile> createUnnamedIn(int dirFd, FilePermissions permissions) {
    if (!canLinkUnnamedFiles()) return nullptr;
    // Only the file system matters: the file takes its name in the
    // directory that names it, and a link across file systems fails there.
    const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, newFileMode(permissions));
    if (fd >= 0) {
        auto file =
            std::make_unique<PosixOutputFile>(fd, nullptr, std::string(), std::string(), false, Durability::Normal);
        file->writeOutAtFinish();
        return file;
    }
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return nullptr;
    throwErrno(errno);
}

std::optional<IAheadFileSystem::FreeSpace> availableSpaceOf(int dirFd) {
    struct statvfs fs {};
    if (::fstatvfs(dirFd, &fs) != 0) return std::nullopt;
    // A file system that makes its inodes as they are needed says 0 here.
    const uint64_t files = fs.f_files == 0 ? UINT64_MAX : static_cast<uint64_t>(fs.f_favail);
    return IAheadFileSystem::FreeSpace{static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, files};
}

class PosixAheadTargetDirectory final : public IAheadTargetDirectory {
public:
    // pathLength: of the directory's whole path as the caller names it.
    // rootDevice: of the target root that the directory lies below.
    PosixAheadTargetDirectory(int fd, std::size_t pathLength, dev_t rootDevice, posix::BackgroundWriteback* writeback)
        : dir_(std::make_shared<const DirectoryDescriptor>(fd, writeback, rootDevice)), pathLength_(pathLength) {}

    std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) override {
        return createUnnamedIn(dir_->fd(), permissions);
    }
    std::optional<IAheadFileSystem::FreeSpace> availableSpace() override { return availableSpaceOf(dir_->fd()); }

    std::unique_ptr<INamedAhead> nameIfAbsent(std::unique_ptr<IOutputFile>& file, const std::string& name) override {
        auto* out = dynamic_cast<PosixOutputFile*>(file.get());
        if (!out || !out->adoptable()) return nullptr;
        if (name.empty() || name.find(kPathSeparator) != std::string::npos) return nullptr;
        // What the system refuses by its path is left to the commit, which
        // shows it with its attempts.
        if (pathLength_ + 1 + name.size() >= PATH_MAX || name.size() > NAME_MAX) return nullptr;
        struct stat named {};
        if (out->linkIfAbsent(dir_, name, named) != 0) return nullptr;
        file.reset();
        return std::make_unique<PosixNamedAhead>(dir_, name, named);
    }

private:
    SharedDirectory dir_;
    std::size_t pathLength_;
};

class PosixAheadDirectory final : public IAheadDirectory {
public:
    explicit PosixAheadDirectory(int fd) : fd_(fd) {}
    ~PosixAheadDirectory() override { ::close(fd_); }
    PosixAheadDirectory(const PosixAheadDirectory&) = delete;
    PosixAheadDirectory& operator=(const PosixAheadDirectory&) = delete;

    std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) override {
        return createUnnamedIn(fd_, permissions);
    }
    std::optional<IAheadFileSystem::FreeSpace> availableSpace() override { return availableSpaceOf(fd_); }

private:
    int fd_;
};

// The nearest existing directory of path, as the path names it (links
// followed, as the commit follows them when it makes the target root); -1
// when there is none or it cannot be opened.
int openNearestByPath(std::string path) {
    for (;;) {
        const int fd = ::open(path.empty() ? "/" : path.c_str(), kDirectoryFlags);
        if (fd >= 0 || errno != ENOENT) return fd;
        const auto pos = path.rfind(kPathSeparator);
        if (pos == std::string::npos) return path == "." ? -1 : ::open(".", kDirectoryFlags);
        path.resize(pos);
    }
}

}  // namespace

void removeStaleTemporariesBelow(const std::string& root, const std::string& below) noexcept {
    const std::string rootPath = root.empty() ? std::string(1, kPathSeparator) : root;
    const int rootFd = ::open(rootPath.c_str(), kDirectoryFlags);
    if (rootFd < 0) return;
    int fd = below.empty() ? ::dup(rootFd) : openBeneath(rootFd, below);
    if (fd < 0 && errno == ENOSYS) fd = openNameByName(rootFd, below, false);
    ::close(rootFd);
    if (fd < 0) return;
    removeStaleTemporariesIn(fd);
    ::close(fd);
}

std::unique_ptr<IAheadTargetDirectory> makeAheadTargetDirectory(const std::string& root, const std::string& below,
                                                                std::vector<std::string>& made,
                                                                BackgroundWriteback* writeback) {
    const std::size_t pathLength = below.empty() ? root.size() : root.size() + 1 + below.size();
    if (pathLength >= PATH_MAX) return nullptr;
    const std::string rootPath = root.empty() ? std::string(1, kPathSeparator) : root;
    // The root as it was named, and made by its commit: a copy in turn makes
    // it with all its parents, by its path.
    const int rootFd = ::open(rootPath.c_str(), kDirectoryFlags);
    if (rootFd < 0) return nullptr;
    struct stat rootStatus {};
    const dev_t rootDevice = ::fstat(rootFd, &rootStatus) == 0 ? rootStatus.st_dev : 0;
    int fd = rootFd;
    if (!below.empty()) {
        fd = openBeneath(rootFd, below);
        if (fd < 0 && (errno == ENOSYS || errno == ENOENT)) fd = openNameByName(rootFd, below, true, &made);
        ::close(rootFd);
        if (fd < 0) return nullptr;
    }
    // Where names fold case, a free name may still find another file.
    if (!namesAreExactIn(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixAheadTargetDirectory>(fd, pathLength, rootDevice, writeback);
}

void removeDirectoryIfEmptyBelow(const std::string& root, const std::string& below) noexcept {
    if (below.empty()) return;
    const std::string rootPath = root.empty() ? std::string(1, kPathSeparator) : root;
    const int rootFd = ::open(rootPath.c_str(), kDirectoryFlags);
    if (rootFd < 0) return;
    const auto cut = below.rfind(kPathSeparator);
    const std::string parent = cut == std::string::npos ? std::string() : below.substr(0, cut);
    const std::string name = cut == std::string::npos ? below : below.substr(cut + 1);
    int fd = parent.empty() ? ::dup(rootFd) : openBeneath(rootFd, parent);
    if (fd < 0 && errno == ENOSYS) fd = openNameByName(rootFd, parent, false);
    ::close(rootFd);
    if (fd < 0) return;
    // Not empty: it holds a copy that was reported, or what others put there.
    ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    ::close(fd);
}

std::unique_ptr<IAheadDirectory> openAheadDirectory(const std::string& root, const std::string& below) {
    const std::size_t pathLength = below.empty() ? root.size() : root.size() + 1 + below.size();
    if (pathLength >= PATH_MAX) return nullptr;
    const std::string rootPath = root.empty() ? std::string(1, kPathSeparator) : root;
    int rootFd = ::open(rootPath.c_str(), kDirectoryFlags);
    if (rootFd < 0) {
        // The commit makes the root with all its parents, following links
        // as the path names them; nothing below it exists yet.
        if (errno != ENOENT) return nullptr;
        const int fd = openNearestByPath(rootPath);
        return fd >= 0 ? std::make_unique<PosixAheadDirectory>(fd) : nullptr;
    }
    // Below the root, as the commit reaches it: never through a link. The
    // directory is held open from here on, so whatever is swapped in at its
    // path later is not written into.
    std::string rest = below;
    for (;;) {
        if (rest.empty()) return std::make_unique<PosixAheadDirectory>(rootFd);
        int fd = openBeneath(rootFd, rest);
        if (fd < 0 && errno == ENOSYS) fd = openNameByName(rootFd, rest, false);
        if (fd >= 0) {
            ::close(rootFd);
            return std::make_unique<PosixAheadDirectory>(fd);
        }
        if (errno != ENOENT) {
            ::close(rootFd);
            return nullptr;
        }
        const auto pos = rest.rfind(kPathSeparator);
        rest.resize(pos == std::string::npos ? 0 : pos);
    }
}

std::unique_ptr<IOutputFile> createUnderTemporaryName(const std::string& path, Durability durability,
                                                      TargetHint hint) {
    const SystemPath p(path);
    return createOutputFile(p.str(), durability, Naming::Temporary, hint, nullptr);
}

std::string temporaryNameFor(const std::string& name) {
    const std::size_t affixes = std::strlen(kTemporaryPrefix) + std::strlen(kTemporarySuffix);
    if (name.size() + affixes <= NAME_MAX) return kTemporaryPrefix + name + kTemporarySuffix;
    // A name near the limit is cut, and a hash of the whole name keeps two
    // long names with one beginning apart.
    uint32_t hash = 2166136261u;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char mark[16];
    std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(hash));
    const std::string_view kept = cutAtCharacterBoundary(name, NAME_MAX - affixes - std::strlen(mark));
    return kTemporaryPrefix + std::string(kept) + mark + kTemporarySuffix;
}

}  // namespace posix
}  // namespace vu
