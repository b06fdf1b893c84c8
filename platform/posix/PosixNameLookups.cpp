#include "platform/posix/PosixNameLookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixOutputFile.h"
#include "platform/posix/PosixSearch.h"

namespace vu::posix {

DirectoryLookups::DirectoryLookups(std::shared_ptr<const void> directory, int fd, bool sweep)
    : directory_(std::move(directory)), fd_(fd), sweep_(sweep) {}

bool DirectoryLookups::find(const std::string& name, std::optional<FileStatus>& status) const {
    if (cancelled_.load(std::memory_order_relaxed) || !listed_.load(std::memory_order_acquire)) return false;
    const auto it = index_.find(name);
    if (it == index_.end()) {
        if (!wholeListing_) return false;
        status.reset();
        return true;
    }
    if (it->second >= progress_.load(std::memory_order_acquire)) {
        overtaken_.store(it->second + 1, std::memory_order_relaxed);
        return false;
    }
    if (!known_[it->second]) return false;
    status = status_[it->second];
    return true;
}

void DirectoryLookups::cancel() {
    cancelled_.store(true, std::memory_order_relaxed);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_; });
}

void DirectoryLookups::finish() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
        directory_.reset();
    }
    finished_.notify_all();
}

bool DirectoryLookups::listNames() {
    const int list = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return false;
    bool ended = false, cut = false;
    alignas(8) char buffer[16384];
    while (sweep_ || (!cancelled_.load(std::memory_order_relaxed) && !cut)) {
        const long n = ::syscall(SYS_getdents64, list, buffer, sizeof buffer);
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (sweep_) removeIfStaleTemporary(fd_, *entry);
            if (names_.size() < kMostNames) names_.emplace_back(name);
            else cut = true;
        }
    }
    ::close(list);
    wholeListing_ = ended && !cut;
    index_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
    status_.resize(names_.size());
    known_.resize(names_.size());
    return true;
}

void DirectoryLookups::run() noexcept {
    try {
        if ((!sweep_ && cancelled_.load(std::memory_order_relaxed)) || !listNames()) return finish();
    } catch (...) {
        // No memory for the names: the caller looks for itself.
        return finish();
    }
    listed_.store(true, std::memory_order_release);
    for (std::size_t i = 0; i < names_.size() && !cancelled_.load(std::memory_order_relaxed); ++i) {
        // Where the caller has overtaken the thread, the names behind it are
        // left out: it has looked them up itself.
        const std::size_t overtaken = overtaken_.load(std::memory_order_relaxed);
        if (overtaken > i && overtaken - i <= kMostOvertaken) {
            i = overtaken;
            progress_.store(i, std::memory_order_release);
            if (i >= names_.size()) break;
        }
        EntryStatus entry;
        // Gone since it was listed: not found, as a lookup now would.
        if (statEntry(fd_, names_[i].c_str(), entry)) status_[i] = timeAndSizeOf(entry);
        known_[i] = 1;
        progress_.store(i + 1, std::memory_order_release);
    }
    finish();
}

NameLookupThread::~NameLookupThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
}

std::shared_ptr<DirectoryLookups> NameLookupThread::begin(std::shared_ptr<const void> directory, int fd,
                                                         bool sweep) {
    try {
        std::shared_ptr<DirectoryLookups> lookups(new DirectoryLookups(std::move(directory), fd, sweep));
        {
            const std::lock_guard lock(mutex_);
            if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
            queued_.push_back(lookups);
        }
        work_.notify_one();
        return lookups;
    } catch (const std::exception&) {
        // No thread or no memory: every name is looked up at its turn.
        return nullptr;
    }
}

void NameLookupThread::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) break;
        const std::shared_ptr<DirectoryLookups> next = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        next->run();
        lock.lock();
    }
    // Whoever waits for a directory not begun is let go.
    for (const auto& left : queued_) left->finish();
    queued_.clear();
}

}  // namespace vu::posix
