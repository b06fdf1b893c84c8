/*
 * A pool of threads lists a directory and stats its entries while the caller asks for the same
 * names through find(). The pool hands its newest DirectoryLookups to serve(), whose work() lets
 * the first thread in do the listing and all of them share the names. A slot per name goes from
 * free to taken to known, and the exchange on it decides who does the lookup. listed_ publishes
 * the listing and the known slot its status, so readers need no lock; the mutex only guards who is
 * inside. The caller must end with cancel() before the descriptor may close.
 */
#include "platform/posix/PosixNameLookups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

#include "platform/posix/PosixOutputFile.h"

namespace vu::posix {

DirectoryLookups::DirectoryLookups(std::shared_ptr<const void> directory, int fd, bool sweep)
    : directory_(std::move(directory)), fd_(fd), sweep_(sweep) {}

template <class Ready>
bool DirectoryLookups::waitFor(const Ready& ready) const {
    const auto until = std::chrono::steady_clock::now() + kLongestWait;
    while (!ready()) {
        // A last look on giving up, since the result may have come just as the time ran out.
        if (cancelled_.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() > until) return ready();
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

bool DirectoryLookups::find(const std::string& name, std::optional<EntryStatus>& status) {
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    if (!waitFor([&] { return listed_.load(std::memory_order_acquire); })) return false;
    const auto it = index_.find(name);
    if (it == index_.end()) {
        // Absence can be told only from a full listing: of 3000 entries 2048 are held, and a name
        // beyond them gives false here, not a missing file.
        if (!wholeListing_) return false;
        status.reset();
        return true;
    }
    std::atomic<uint8_t>& slot = slots_[it->second];
    uint8_t state = kFree;
    if (slot.compare_exchange_strong(state, kTaken, std::memory_order_acq_rel)) {
        // Nobody has come to it: the caller's own lookup, now.
        lookUp(it->second);
    } else if (state == kTaken &&
               !waitFor([&] { return slot.load(std::memory_order_acquire) == kKnown; })) {
        return false;
    }
    status = status_[it->second];
    return true;
}

void DirectoryLookups::lookUp(std::size_t i) noexcept {
    EntryStatus entry;
    // Gone since it was listed: not found, as a lookup now would.
    if (statEntry(fd_, names_[i].c_str(), entry)) status_[i] = entry;
    // Stored also when nothing was found, or a waiting find() would run to its time limit. The
    // release makes status_[i] visible to whoever reads kKnown.
    slots_[i].store(kKnown, std::memory_order_release);
}

void DirectoryLookups::cancel() {
    // Set before the lock is taken: a thread that enters later sees it and turns back, one that
    // entered earlier is counted in threadsIn_ and waited for.
    cancelled_.store(true, std::memory_order_relaxed);
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return threadsIn_ == 0; });
    // The stale temporaries go, where no thread came to list the directory.
    if (sweep_ && !listing_) {
        listing_ = true;
        lock.unlock();
        listNames();
        lock.lock();
    }
    // The pool's newest_ may hold this object until the next begin(), so the directory is let go
    // here rather than with the object.
    directory_.reset();
}

bool DirectoryLookups::enter(bool& lists) {
    const std::lock_guard lock(mutex_);
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    ++threadsIn_;
    lists = !listing_;
    listing_ = true;
    return true;
}

void DirectoryLookups::leave() {
    {
        const std::lock_guard lock(mutex_);
        --threadsIn_;
    }
    left_.notify_all();
}

void DirectoryLookups::listNames() noexcept {
    // Opened anew because an O_PATH descriptor cannot be read.
    const int list = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list >= 0) {
        bool ended = false, cut = false;
        try {
            alignas(8) char buffer[16384];
            while (sweep_ || (!cancelled_.load(std::memory_order_relaxed) && !cut)) {
                const long n = ::syscall(SYS_getdents64, list, buffer, sizeof buffer);
                if (n <= 0) {
                    // Only 0 is the end of the directory; an error leaves the listing incomplete.
                    ended = n == 0;
                    break;
                }
                for (long at = 0; at < n;) {
                    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                    // Moved on before the skip below, which would otherwise meet the same entry
                    // again.
                    at += entry->d_reclen;
                    const char* name = entry->d_name;
                    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                    if (sweep_) removeIfStaleTemporary(fd_, *entry);
                    if (names_.size() < kMostNames) names_.emplace_back(name);
                    else cut = true;
                }
            }
            index_.reserve(names_.size());
            // Only now that names_ has stopped growing: the keys are views into its strings, which
            // a reallocation could leave dangling.
            for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
            status_.resize(names_.size());
            slots_ = std::make_unique<std::atomic<uint8_t>[]>(names_.size());
            for (std::size_t i = 0; i < names_.size(); ++i) slots_[i].store(kFree, std::memory_order_relaxed);
            wholeListing_ = ended && !cut;
        } catch (...) {
            // No memory for the names: the caller looks up every one itself.
            index_.clear();
            wholeListing_ = false;
        }
        ::close(list);
    }
    listed_.store(true, std::memory_order_release);
}

void DirectoryLookups::work() noexcept {
    bool lists = false;
    if (!enter(lists)) return;
    if (lists) listNames();
    while (!listed_.load(std::memory_order_acquire) && !cancelled_.load(std::memory_order_relaxed))
        std::this_thread::yield();
    if (listed_.load(std::memory_order_acquire)) {
        for (;;) {
            if (cancelled_.load(std::memory_order_relaxed)) break;
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            // The bound is index_, not names_: after a failed listing names_ may hold entries
            // while index_ is empty and slots_ may be null.
            if (i >= index_.size()) break;
            uint8_t state = kFree;
            // The caller may have taken this name out of turn in find().
            if (slots_[i].compare_exchange_strong(state, kTaken, std::memory_order_acq_rel)) lookUp(i);
        }
    }
    leave();
}

NameLookupThreads::~NameLookupThreads() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // The new generation makes the wait in serve() end, so that each thread comes to see
        // stopping_.
        generation_.fetch_add(1, std::memory_order_release);
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::shared_ptr<DirectoryLookups> NameLookupThreads::begin(std::shared_ptr<const void> directory, int fd,
                                                           bool sweep) {
    try {
        std::shared_ptr<DirectoryLookups> lookups(new DirectoryLookups(std::move(directory), fd, sweep));
        {
            // New threads block on this mutex in serve() until newest_ is set. If one cannot be
            // started, those already running stay for the next call.
            const std::lock_guard lock(mutex_);
            while (threads_.size() < count_) threads_.emplace_back([this] { serve(); });
            newest_ = lookups;
            generation_.fetch_add(1, std::memory_order_release);
        }
        work_.notify_all();
        return lookups;
    } catch (const std::exception&) {
        // No thread or no memory: every name is looked up at its turn.
        return nullptr;
    }
}

void NameLookupThreads::serve() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (generation_.load(std::memory_order_relaxed) == seen) {
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kWaitAwake;
            while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
        }
        work_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != seen; });
        if (stopping_) break;
        // A thread that was busy while the generation went from 1 to 3 goes straight to the third
        // directory; the second is passed over.
        seen = generation_.load(std::memory_order_relaxed);
        // A share of its own keeps the object alive through work(), even when the caller has
        // dropped it and newest_ has moved on.
        const std::shared_ptr<DirectoryLookups> next = newest_;
        lock.unlock();
        if (next) next->work();
        lock.lock();
    }
}

}  // namespace vu::posix
