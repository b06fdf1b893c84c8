// Internal to the POSIX layer: the status of every entry of a target
// directory, looked up on a thread of its own while the walk's thread looks
// at the sources. A run that finds little to copy spends most of its time in
// these lookups, one per file on either side.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"

namespace vu::posix {

// The lookups of one directory: each entry's status as it stood at some
// moment after they began. Shared by the directory's handle and the thread;
// the handle's thread reads what the lookup thread has published, without a
// lock.
class DirectoryLookups {
public:
    // True when the thread has come to name: status is then what it found,
    // nothing for an entry that was not there. False when it has not come
    // there yet, or has given up: the caller looks for itself.
    bool find(const std::string& name, std::optional<FileStatus>& status) const;
    // Stops the lookups and waits until the thread has let go of the
    // directory. Nothing is found after that.
    void cancel();

private:
    friend class NameLookupThread;
    // No more names than this are held for one directory, whatever its size;
    // the names beyond are looked up at their turn.
    static constexpr std::size_t kMostNames = 4096;
    DirectoryLookups(std::shared_ptr<const void> directory, int fd, bool sweep);
    // Lists the directory and looks up each entry; on the thread.
    void run() noexcept;
    bool listNames();
    void finish();

    std::shared_ptr<const void> directory_;  // keeps fd open while it runs
    int fd_;
    // The listing goes to its end for the stale temporaries, whatever cancels.
    bool sweep_;
    std::atomic<bool> cancelled_{false};
    // Set once names_ and index_ stand; they do not change after that.
    std::atomic<bool> listed_{false};
    // The listing held every entry, so a name not in it was not there.
    bool wholeListing_ = false;
    std::vector<std::string> names_;
    std::unordered_map<std::string_view, std::size_t> index_;
    // status_[i] and known_[i] are written before progress_ passes i;
    // known_[i] is false for a name left to the caller.
    std::vector<std::optional<FileStatus>> status_;
    std::vector<char> known_;
    std::atomic<std::size_t> progress_{0};
    // Past the last name the caller looked up for itself. Where that lies a
    // little ahead of the thread (the caller lists its names in the same
    // order), the thread goes on from there, not from behind it.
    static constexpr std::size_t kMostOvertaken = 16;
    mutable std::atomic<std::size_t> overtaken_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
};

// The thread, started at the first directory and ended with the last holder.
class NameLookupThread {
public:
    NameLookupThread() = default;
    ~NameLookupThread();
    NameLookupThread(const NameLookupThread&) = delete;
    NameLookupThread& operator=(const NameLookupThread&) = delete;

    // Begins the lookups in the directory open as fd (an O_PATH descriptor
    // does), which directory keeps open. Nothing when no thread can be had.
    // With sweep, the stale temporaries of the directory go as it is listed.
    std::shared_ptr<DirectoryLookups> begin(std::shared_ptr<const void> directory, int fd, bool sweep);

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<DirectoryLookups>> queued_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vu::posix
