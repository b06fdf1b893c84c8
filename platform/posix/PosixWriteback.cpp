#include "platform/posix/PosixWriteback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Processors.h"

namespace vu::posix {
namespace {

// Rounds without new copies after which a file system is let go.
constexpr int kIdleRoundsBeforeLettingGo = 4;

}  // namespace

BackgroundWriteback::BackgroundWriteback(std::chrono::milliseconds interval, SyncCall sync)
    : interval_(interval), sync_(std::move(sync)) {}

BackgroundWriteback::~BackgroundWriteback() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // Started only before stopping_ was set, so nothing starts it any more.
    if (thread_.joinable()) thread_.join();
    for (auto& [device, served] : served_) letGo(served);
}

void BackgroundWriteback::noteWritten(int dirFd, dev_t device) noexcept {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        try {
            if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
            Served& served = served_[device];
            if (served.fd < 0) {
                // A descriptor of its own: the copy's directory may close before the sync.
                served.fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
                if (served.fd < 0) return;
            }
            served.dirty = true;
            served.idleRounds = 0;
        } catch (...) {
            // No memory for the entry, or no thread: the closing sync writes
            // these copies.
            return;
        }
        wake = !dirty_;
        dirty_ = true;
    }
    if (wake) wake_.notify_one();
}

int BackgroundWriteback::takeOver(dev_t device) noexcept {
    std::unique_lock lock(mutex_);
    const auto found = served_.find(device);
    if (found == served_.end()) return 0;
    synced_.wait(lock, [&] { return !found->second.busy; });
    const int error = found->second.error;
    letGo(found->second);
    served_.erase(found);
    return error;
}

void BackgroundWriteback::letGo(Served& served) noexcept {
    if (served.fd >= 0) ::close(served.fd);
    served.fd = -1;
    served.dirty = false;
}

void BackgroundWriteback::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || dirty_; });
        if (stopping_) return;
        // The copies of an interval are written in one sync.
        if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) return;
        dirty_ = false;
        for (auto& [device, served] : served_) {
            if (stopping_) return;
            if (served.fd < 0) continue;
            if (!served.dirty) {
                if (++served.idleRounds >= kIdleRoundsBeforeLettingGo) letGo(served);
                else dirty_ = true;  // comes round again, to be let go in time
                continue;
            }
            served.dirty = false;
            served.busy = true;
            const int fd = served.fd;
            lock.unlock();
            const int error = sync_(fd);
            lock.lock();
            // served stays: takeOver() and the destructor wait while it is busy.
            served.busy = false;
            if (error != 0 && served.error == 0) served.error = error;
            dirty_ = true;  // looked at again next round, to be let go when idle
            synced_.notify_all();
        }
    }
}

std::unique_ptr<BackgroundWriteback> BackgroundWriteback::forCopies() noexcept {
    if (usableProcessors() <= 1) return nullptr;
    try {
        return std::make_unique<BackgroundWriteback>(std::chrono::milliseconds(250),
                                                     [](int fd) { return ::syncfs(fd) == 0 ? 0 : errno; });
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vu::posix
