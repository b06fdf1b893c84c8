// Internal to the POSIX layer: the status of every entry of a directory,
// looked up by threads of their own ahead of the walk's thread, some for
// the sources and some for the targets. A run that finds little to copy
// spends most of its time in these lookups, one per file on either side.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/posix/PosixAttributes.h"

namespace vu::posix {

// The lookups of one directory: each entry's status as it stood at some
// moment after they began. Every name is looked up once, by whichever
// thread comes to it first, the caller's included; the caller reads what
// the others have published without a lock.
class DirectoryLookups {
public:
    // True when name's status is known: then status is what a lookup found,
    // nothing for an entry that was not there. A lookup in progress is
    // waited for, one nobody has begun the caller makes itself. False when
    // the names are not listed (yet), or the lookups have ended: the caller
    // looks for itself.
    bool find(const std::string& name, std::optional<EntryStatus>& status);
    // Stops the lookups and waits until no other thread is at the directory.
    // Nothing is found after that.
    void cancel();

private:
    friend class NameLookupThreads;
    // No more names than this are held for one directory, whatever its size;
    // the names beyond are looked up at their turn.
    static constexpr std::size_t kMostNames = 2048;
    // The longest the caller waits for the listing or a lookup in progress.
    static constexpr std::chrono::microseconds kLongestWait{200};
    enum Slot : uint8_t { kFree, kTaken, kKnown };

    DirectoryLookups(std::shared_ptr<const void> directory, int fd, bool sweep);
    // On a thread of the lookups: the first to come lists the directory,
    // then each looks up the names nobody has taken.
    void work() noexcept;
    bool enter(bool& lists);
    void leave();
    void listNames() noexcept;
    void lookUp(std::size_t i) noexcept;
    template <class Ready>
    bool waitFor(const Ready& ready) const;

    std::shared_ptr<const void> directory_;  // keeps fd open while it is looked at
    int fd_;
    // The listing goes to its end for the stale temporaries, whatever cancels.
    bool sweep_;
    std::atomic<bool> cancelled_{false};
    // Set once names_ and index_ stand (or the listing failed, with none);
    // they do not change after that.
    std::atomic<bool> listed_{false};
    // The listing held every entry, so a name not in it was not there.
    bool wholeListing_ = false;
    std::vector<std::string> names_;
    std::unordered_map<std::string_view, std::size_t> index_;
    // status_[i] is written by whoever took slot i, before the slot is known.
    std::vector<std::optional<EntryStatus>> status_;
    std::unique_ptr<std::atomic<uint8_t>[]> slots_;
    std::atomic<std::size_t> next_{0};  // where the threads take the next names

    std::mutex mutex_;
    std::condition_variable left_;
    int threadsIn_ = 0;
    bool listing_ = false;  // a thread has begun the listing
};

// The threads of one side, started at the first directory and ended with
// the last holder. All of them work on the newest directory begun.
class NameLookupThreads {
public:
    explicit NameLookupThreads(unsigned count) : count_(count) {}
    ~NameLookupThreads();
    NameLookupThreads(const NameLookupThreads&) = delete;
    NameLookupThreads& operator=(const NameLookupThreads&) = delete;

    // Begins the lookups in the directory open as fd (an O_PATH descriptor
    // does), which directory keeps open (or the caller, until it has
    // cancelled them). With sweep, the stale temporaries of the directory go
    // as it is listed. Nothing when no thread can be had.
    std::shared_ptr<DirectoryLookups> begin(std::shared_ptr<const void> directory, int fd, bool sweep);

private:
    void serve();
    // A thread that finds no directory waits this long awake for the next:
    // the walk comes to it within moments, and a thread gone to sleep would
    // take longer to wake than the walk takes for the first names.
    static constexpr std::chrono::microseconds kWaitAwake{300};

    const unsigned count_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::shared_ptr<DirectoryLookups> newest_;
    std::atomic<uint64_t> generation_{0};
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vu::posix
