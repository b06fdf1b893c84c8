// Writing copies made in turn out to their devices while the run goes on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vu::posix {

// A run syncs every target file system it wrote to before its closing line.
// Left to the end, that sync has all the run's copies to write and the run
// waits for it; this thread syncs each file system that has new copies at
// most once an interval while the run goes on, so that the closing sync has
// only the last of them left. (A copy made ahead is sent on its way by its
// worker instead.)
//
// A sync reports a write that failed on its file system once only. What a
// background sync meets is therefore kept for the closing sync of that file
// system, which takes it over with takeOver(). The thread holds a descriptor
// of each file system it serves only while copies come: the closing sync
// lets go of it, and so does a file system that had no new copies for a
// few intervals, so that a disk can be unmounted once the run has ended.
//
// The file system that the copies are made by owns it (PosixFileSystem):
// its thread starts with the first copy noted and is stopped and joined by
// the destructor, which waits for a sync in progress, so nothing of it
// outlives its owner.
class BackgroundWriteback {
public:
    // Gives 0 or the errno of the sync of the file system that fd lies on.
    using SyncCall = std::function<int(int fd)>;

    BackgroundWriteback(std::chrono::milliseconds interval, SyncCall sync);
    ~BackgroundWriteback();
    BackgroundWriteback(const BackgroundWriteback&) = delete;
    BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;

    // A copy has just taken its name in the open directory dirFd; device is
    // the one its closing sync names it by (the target root's), which a
    // directory below the root need not lie on.
    void noteWritten(int dirFd, dev_t device) noexcept;
    // The closing sync of device is done: waits for a background sync of it
    // in progress, lets go of the file system and gives the errno of the
    // first failure a background sync met there since the last call, or 0.
    int takeOver(dev_t device) noexcept;

    // One for the copies of a file system, with syncfs every 250 ms;
    // nothing on a single processor, where the thread would take the run's
    // own time.
    static std::unique_ptr<BackgroundWriteback> forCopies() noexcept;

private:
    struct Served {
        int fd = -1;        // a directory on the file system, open; -1 once let go
        bool dirty = false;  // copies since the last sync
        bool busy = false;   // being synced
        int idleRounds = 0;  // rounds without new copies since the last sync
        int error = 0;       // the first failure not yet taken over
    };

    void serve();
    void letGo(Served& served) noexcept;

    std::chrono::milliseconds interval_;
    SyncCall sync_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable synced_;
    std::map<dev_t, Served> served_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started by the first copy noted, under mutex_
};

}  // namespace vu::posix
