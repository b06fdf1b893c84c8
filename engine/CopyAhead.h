// Copying ahead of the walk: a look-ahead thread follows the walk's order and
// rules over the job's tree, read-only, and worker threads copy the files it
// finds into unnamed files on the target's file system. The walk's own thread
// commits them in walk order, taking a copy only when it still stands for the
// source; nothing is named and no directory made before that.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/JobRules.h"
#include "platform/FileSystem.h"

namespace vu {

// Calls visit(sourceDir, targetDir, Found) for every file the walk of job
// would hand on, in the walk's order, as long as visit gives true; read-only.
// Before it opens the searches of a directory at depth (the job's source
// directory is 1), with targetDir as the walk's, it asks enter, and stops
// when that gives false, or deeper than it follows. The walk itself
// (DirectoryWalk), by its own rules. With a prefilter, the files it does not
// want are passed over before their stored attributes are read, as the
// walk's searches do.
using AheadVisit = std::function<bool(const std::string& sourceDir, const std::string& targetDir,
                                      const TSearchRec& found)>;
using AheadEnter = std::function<bool(int depth, const std::string& targetDir)>;
void walkAhead(IAheadFileSystem& fs, const JobRules& job, const AheadVisit& visit, const AheadEnter& enter,
               IEntryPrefilter* prefilter = nullptr);

// A copy made ahead: the unnamed file, finished, and the source as it was
// when read.
struct AheadCopy {
    std::unique_ptr<IOutputFile> file;
    ContentIdentity source;
    bool verified = false;  // read back from its device as its source
};

// The bounds of the uncommitted work. Fewer files where the process may
// open few: see CopyAhead::filesAllowed.
struct AheadWindow {
    std::size_t files = 64;
    uint64_t bytes = 256ull << 20;  // a larger file is copied by its commit
};

// What the walk and a copy in turn may have open beyond one search per level
// of depth: the search of a file pass, the source and target directories,
// the source and target files, the directories opened while a target
// directory is made, the protocol, the background sync of the targets, the
// listings of the threads that look up a pass's sources and targets.
inline constexpr uint64_t kWalkDescriptors = 18;

class CopyAhead {
public:
    // running is the run's flag; when it clears, the work ahead stops. With
    // verify each copy is read back from its device by its worker, where
    // several wait for their devices at once; one that differs is not kept.
    CopyAhead(IAheadFileSystem& fs, JobRules job, bool verify, unsigned workers, const std::atomic<bool>& running,
              AheadWindow window = {});
    ~CopyAhead();
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // The copy of the source made ahead, when it is the next one in walk
    // order or follows files the walk has passed over since; those are
    // dropped. Waits for a copy in progress when wanted, else drops it too.
    // Nothing when the source was not foreseen, not yet begun or failed: then
    // the caller copies it itself.
    std::optional<AheadCopy> take(const std::string& sourcePath, bool wanted = true);

    // The walk has entered a directory at depth (the job's source directory
    // is 1). Deeper than the look-ahead has been, it has passed the
    // look-ahead: every file held is one it will not ask for, and goes, and
    // the window keeps the descriptors of that depth for the walk.
    void walkEntered(int depth);

    // The walk has come to its target directory targetDir: true when the
    // look-ahead has removed its stale temporaries already, off the walk's
    // thread, or will when it comes there; false when that is left to the
    // walk, the look-ahead having ended.
    bool leaveSweepAhead(const std::string& targetDir);
    // Ends every thread and gives the directories left to the look-ahead
    // that it did not come to: the walk removes their stale temporaries.
    std::vector<std::string> endAndLeaveUnswept();

    // Whether its threads run: not where the descriptors the process has
    // left would not do for a file beside the walk's.
    bool started() const { return !threads_.empty(); }

private:
    enum class State { Waiting, Copying, Ready, Failed };
    struct Item {
        std::string sourcePath;
        std::shared_ptr<IAheadDirectory> directory;  // where its unnamed file goes
        bool listedAsFile = false;
        int64_t size = 0;
        State state = State::Waiting;
        std::optional<AheadCopy> copy;
    };

    // Ends every thread; the copies not taken stay until the destructor.
    void stop() noexcept;
    // Drops every file of the window. Called with mutex_ held.
    void dropWindow();
    void lookAhead();
    // Before the look-ahead opens the searches of a directory at depth: false
    // when the descriptors left would not do for them, the walk's and one
    // copy ahead more.
    bool enter(int depth, const std::string& targetDir);
    // How many files the window may hold now, from the descriptors left to
    // the process when the job began: the walk, at the deepest level seen,
    // and a copy in turn keep what they need; each file held costs its
    // unnamed file and (at worst) a directory of its own, each worker a
    // source, the look-ahead its searches. Called with mutex_ held.
    std::size_t filesAllowed() const;
    bool enqueue(const std::string& sourceDir, const std::string& targetDir, const TSearchRec& found);
    // The look-ahead found a file with nothing to copy. After kIdleAfter of
    // them in a row (a run with little or nothing to copy, where the walk
    // would only be walked twice) it waits until the walk copies a file it
    // did not foresee; from then on the walk removes the stale temporaries
    // itself. True when it is to stop.
    bool passedOver();
    static constexpr unsigned kIdleAfter = 256;
    // The look-ahead's guess for the rules that look at the target, made
    // before the stored attributes of a file are read: a file it will not
    // copy costs no calls for them.
    class TargetGuess final : public IEntryPrefilter {
    public:
        explicit TargetGuess(CopyAhead& ahead) : ahead_(ahead) {}
        bool wanted(const TSearchRec& entry) override;

    private:
        CopyAhead& ahead_;
    };
    // Wakes a worker for the files not begun, if one is asleep; with
    // atLeast, only once that many wait. Called with mutex_ held.
    void wakeWorker(std::size_t atLeast = 1);
    void work();
    // Copies a file of the window that is Copying and holds the copy for
    // its commit, or notes that it failed. Called without mutex_ held.
    void copyAndHold(Item& item);
    // With a single thread to copy ahead, the look-ahead copies each file as
    // it finds it: a thread of its own would only wait for it, and wake and
    // be woken for every file.
    bool lookAheadCopies() const { return workers_ == 1; }
    std::optional<AheadCopy> copyFile(const Item& item);
    bool stopping() const { return stop_.load() || !running_.load(); }

    IAheadFileSystem& fs_;
    const JobRules job_;
    const bool verify_;
    const std::atomic<bool>& running_;
    const AheadWindow window_;
    const unsigned workers_;
    // The descriptors the process could still open when the job began;
    // nothing when that is not limited.
    const std::optional<uint64_t> descriptorsLeft_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;
    // Each waits for its own: the workers for files to copy, the look-ahead
    // for room in the window, the commit for the copy it takes.
    std::condition_variable workToDo_;
    std::condition_variable roomInWindow_;
    std::condition_variable copyDone_;
    // The copy the commit waits for, if any: only its worker wakes it.
    const Item* awaited_ = nullptr;
    bool lookAheadWaiting_ = false;
    // The workers asleep for want of files. The busy ones take the next file
    // without sleeping; one asleep is woken for every few files found, not
    // for each, and before anyone waits for the copies held.
    unsigned idleWorkers_ = 0;
    std::deque<std::shared_ptr<Item>> items_;    // in walk order, not yet taken
    std::deque<std::shared_ptr<Item>> waiting_;  // not yet begun, in walk order
    uint64_t bytes_ = 0;
    // The deepest level the look-ahead has entered.
    int depth_ = 0;
    // The target directories whose stale temporaries the look-ahead has
    // removed and the walk has yet to come to, and those the walk has come
    // to and left to the look-ahead, which has yet to come there. Each
    // directory stands in one of them until the other comes, so both stay
    // as small as the distance between the two.
    std::unordered_set<std::string> swept_;
    std::unordered_set<std::string> leftToSweep_;
    bool lookingAhead_ = false;
    // The look-ahead waits for the walk to copy a file it did not foresee.
    bool idle_ = false;
    // Once the look-ahead has waited so, it removes no more stale
    // temporaries: the walk does, as it comes to each directory.
    bool sweepsLeftToWalk_ = false;

    // The look-ahead thread's own: the last target directory and where its
    // unnamed files go, nothing when behind a symbolic link.
    bool lookedAtTargetDir_ = false;
    std::string lastTargetDir_;
    std::shared_ptr<IAheadDirectory> lastDirectory_;
    // The target directory of the files it searches now, and how many files
    // in a row it has found nothing to copy for.
    std::string enteredTargetDir_;
    unsigned passedOverInARow_ = 0;

    std::vector<std::thread> threads_;
};

// Holds the copy ahead of one job's walk in the engine's slot and ends it
// by end (which empties the slot), with every copy not taken, when the walk
// ends however it ends.
class CopyAheadSlot {
public:
    // A walk inside the job's walk passes nothing and leaves the slot alone.
    CopyAheadSlot(std::unique_ptr<CopyAhead>& slot, std::unique_ptr<CopyAhead> ahead, std::function<void()> end)
        : slot_(slot), owner_(ahead != nullptr), end_(std::move(end)) {
        if (owner_) slot_ = std::move(ahead);
    }
    ~CopyAheadSlot() {
        if (!owner_) return;
        end_();
        slot_.reset();
    }
    CopyAheadSlot(const CopyAheadSlot&) = delete;
    CopyAheadSlot& operator=(const CopyAheadSlot&) = delete;

private:
    std::unique_ptr<CopyAhead>& slot_;
    bool owner_;
    std::function<void()> end_;
};

// The number of copying threads for this machine: none on two cores or
// fewer, unless copies are read back (verify), then none on one core.
unsigned defaultCopyWorkers(bool verify = false);

}  // namespace vu
