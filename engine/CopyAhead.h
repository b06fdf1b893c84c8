// Copying ahead of the walk: a look-ahead thread follows the walk's order and
// rules over the job's tree, read-only, and worker threads copy the files it
// finds into unnamed files on the target's file system. Where nothing stands
// under a copy's name, its worker names it (the copy is complete by then),
// making the target directories it needs; every other copy is named by its
// commit. The walk's own thread commits them in walk order: it writes the
// lines, checks the decision, and takes a named copy as committed. What is
// named ahead and not reported when the job's walk ends (a cancel, a copy
// the decision does not take) goes again, with the directories made for it
// alone, so that the target holds what the report says.
//
// Threads: the look-ahead and the workers are started by the constructor
// and ended by stop(); they share the window under mutex_. Copies are
// closed, destroyed and unnamed outside that lock.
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

// A copy made ahead: the unnamed file, finished, or the copy its worker has
// named (then file is none), and the source as it was when read.
struct AheadCopy {
    std::unique_ptr<IOutputFile> file;
    std::unique_ptr<INamedAhead> named;
    ContentIdentity source;
    bool verified = false;  // read back from its device as its source
};

// The bounds of the uncommitted work. Fewer files where the process may
// open few: see CopyAhead::filesAllowed.
struct AheadWindow {
    std::size_t files = 2048;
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
    // The copy of the source that its worker has named, when it is the next
    // one in walk order as take finds it; waits for a copy in progress that
    // its worker may name. Nothing otherwise, and the window stays as it
    // is, for take after the decision.
    std::optional<AheadCopy> takeNamed(const std::string& sourcePath);
    // Whether takeNamed may find a named copy of the source: a look at its
    // target before that would find the copy itself. When not, none is
    // named from now on, until its commit.
    bool mayBeNamed(const std::string& sourcePath);
    // The commit has made or found targetDir, or reported a copy named
    // there: the directories made ahead on its way stay, whatever happens
    // to the copies ahead.
    void claimDirectory(const std::string& targetDir);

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
    // A target directory of the window's files, shared by them: where they
    // are named, made by the first worker that names a copy there.
    struct TargetEntry {
        std::string targetDir;
        unsigned shard = 0;  // the worker whose files these are first
        std::mutex mutex;
        std::unique_ptr<IAheadTargetDirectory> naming;
        // The workers' look at the free space of its file system, under
        // mutex: a worker that does not look itself takes the last look's
        // answer, never one still to come.
        unsigned spaceLooks = 0;
        bool spaceLeft = true;
    };
    struct Item {
        std::string sourcePath;
        std::string name;
        std::shared_ptr<IAheadDirectory> directory;  // where its unnamed file goes, lacking naming
        std::shared_ptr<TargetEntry> target;
        bool listedAsFile = false;
        // The first of its name in its target directory: its worker may name
        // it. A second one (a file two patterns find) is a replacement.
        bool mayName = false;
        bool dropped = false;  // out of the window: whoever holds its copy discards it
        int64_t size = 0;
        State state = State::Waiting;
        std::optional<AheadCopy> copy;
    };
    using Discarded = std::vector<std::optional<AheadCopy>>;

    // Ends every thread; the copies not taken stay until discardUncommitted.
    void stop() noexcept;
    // After stop: the copies named and not taken lose their names, and the
    // directories made ahead that no commit claimed go where empty.
    void discardUncommitted() noexcept;
    // Unnames and closes copies dropped from the window. Called without mutex_ held.
    static void discard(Discarded& copies) noexcept;
    // Takes item out of the window: its copy, if it is there, goes to
    // discarded. Called with mutex_ held.
    void drop(Item& item, Discarded& discarded);
    // Drops every file of the window. Called with mutex_ held.
    void dropWindow(Discarded& discarded);
    void lookAhead();
    // Before the look-ahead opens the searches of a directory at depth: false
    // when the descriptors left would not do for them, the walk's and one
    // copy ahead more.
    bool enter(int depth, const std::string& targetDir);
    // How many files the window may hold now, from the descriptors left to
    // the process when the job began: the walk, at the deepest level seen,
    // and a copy in turn keep what they need; each file held costs its
    // unnamed file and (at worst) a directory of its own twice (as found and
    // as made), each worker a source and the directories it opens while it
    // makes one, the look-ahead its searches. Called with mutex_ held.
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
    // The item of the source that its worker names or may name; else
    // nothing, and none of it is named from now on. Called with mutex_ held.
    std::shared_ptr<Item> itemToName(const std::string& sourcePath);
    // Wakes a worker for the files not begun, if one is asleep: the one
    // whose shard has files first, else one to take them from another.
    // Called with mutex_ held.
    void wakeWorker();
    // The next file for worker w: of its own shard first, else of the
    // fullest one. Called with mutex_ held.
    std::shared_ptr<Item> nextFor(unsigned w);
    std::size_t filesWaiting() const;
    void work(unsigned w);
    // Copies a file of the window that is Copying and holds the copy for
    // its commit, or notes that it failed. Called without mutex_ held.
    void copyAndHold(Item& item);
    // The directory where the item's copy is named, made where missing;
    // nothing where it cannot be. Called without mutex_ held.
    IAheadTargetDirectory* namingDirectory(const Item& item);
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
    // The walk searches each directory more than once: one name may come twice.
    const bool severalPatterns_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;
    // Each waits for its own: the workers for files to copy (each in its
    // slot), the look-ahead for room in the window, the commit for the copy
    // it takes.
    std::condition_variable roomInWindow_;
    std::condition_variable copyDone_;
    // The copy the commit waits for, if any: only its worker wakes it.
    const Item* awaited_ = nullptr;
    bool lookAheadWaiting_ = false;
    // The workers asleep for want of files. The busy ones take the next file
    // without sleeping; one asleep is woken for every few files found, not
    // for each, and before anyone waits for the copies held.
    unsigned idleWorkers_ = 0;
    std::deque<std::shared_ptr<Item>> items_;  // in walk order, not yet taken
    // Not yet begun, in walk order, by shard: the files of a target
    // directory go to one worker, so that the workers do not contend in one
    // directory; an idle worker takes from the fullest shard.
    std::vector<std::deque<std::shared_ptr<Item>>> shards_;
    struct WorkerSlot {
        std::condition_variable wake;
        bool idle = false;
        bool woken = false;
    };
    std::vector<std::unique_ptr<WorkerSlot>> slots_;
    unsigned nextShard_ = 0;
    // The directories below the target root that workers made, and no
    // commit has claimed yet.
    std::vector<std::string> madeAhead_;
    // The file the walk decides on now, when its copy was not named ahead:
    // no worker names one of it.
    std::string walkAt_;
    // The commit thread's own: the directory it claimed last.
    std::string lastClaimed_;
    bool claimedAny_ = false;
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
    std::shared_ptr<TargetEntry> lastEntry_;
    // The names of files found in the target directory namesSeenIn_ so far.
    std::string namesSeenIn_;
    std::unordered_set<std::string> namesSeen_;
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

// The number of copying threads for this machine: none on one core, two on
// two, else one a core but one, at most twelve; reading copies back
// (verify), one a core from two cores on.
unsigned defaultCopyWorkers(bool verify = false);

}  // namespace vu
