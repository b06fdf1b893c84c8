#include "engine/CopyAhead.h"

#include <algorithm>

#include "engine/CopyDecision.h"
#include "engine/DirectoryWalk.h"
#include "engine/FileCopy.h"
#include "platform/Errors.h"
#include "platform/Processors.h"

namespace vu {
namespace {

// A worker asleep is woken once this many files wait for one: each wake
// costs the look-ahead about as much as finding several files, and the busy
// workers take the files found meanwhile without sleeping.
constexpr std::size_t kFilesPerWake = 8;

// The job's target root and the directory below it that targetDir names, as
// the commit opens them.
std::pair<std::string, std::string> rootAndBelow(std::string root, const std::string& targetDir) {
    if (!root.empty() && root.back() == kPathSeparator) root.pop_back();
    if (targetDir.size() > root.size() + 1 && targetDir.compare(0, root.size(), root) == 0 &&
        targetDir[root.size()] == kPathSeparator)
        return {root, targetDir.substr(root.size() + 1)};
    return {targetDir, std::string()};
}

// The walk's steps for the look-ahead: it reports nothing, and the copies
// in turn show whatever it passes over.
class AheadSteps final : public IWalkSteps {
public:
    AheadSteps(const AheadVisit& visit, const AheadEnter& enter, IEntryPrefilter* prefilter)
        : visit_(visit), enter_(enter), prefilter_(prefilter) {}

    bool going() override { return true; }
    void sameDirectory(const std::string&, const std::string&) override {}
    bool enter(int depth, const std::string&, const std::string& targetDir) override {
        // The look-ahead keeps a search open per level as the walk does;
        // deeper than this, or than enter allows, it stops, and the rest of
        // the job is copied in turn.
        constexpr int kMaxDepth = 64;
        return depth <= kMaxDepth && (!enter_ || enter_(depth, targetDir));
    }
    IEntryPrefilter* beginFilePass(const std::string&) override { return prefilter_; }
    bool file(const std::string& sourceDir, const std::string& targetDir, const TSearchRec& found) override {
        return visit_(sourceDir, targetDir, found);
    }
    void unreadDirectory(const std::string&, int) override {}

private:
    const AheadVisit& visit_;
    const AheadEnter& enter_;
    IEntryPrefilter* const prefilter_;
};

}  // namespace

void walkAhead(IAheadFileSystem& fs, const JobRules& job, const AheadVisit& visit, const AheadEnter& enter,
               IEntryPrefilter* prefilter) {
    AheadSteps steps(visit, enter, prefilter);
    walkJobTree(fs, job, steps);
}

unsigned defaultCopyWorkers(bool verify) {
    // On a machine it may use only part of, the part counts. Beyond eight
    // threads the commit is the limit however many copy.
    const unsigned cores = usableProcessors();
    // Reading copies back, the threads mostly wait for their devices, several
    // at once.
    if (verify) return cores <= 1 ? 0 : std::min(cores, 8u);
    // Else the walk's own thread, which commits, is the limit of the copy
    // ahead: it keeps a core to itself. On two cores that leaves too little
    // for the look-ahead and its copies to make up for the second walk they
    // take, and every file is copied in turn.
    return cores <= 2 ? 0 : std::min(cores - 1, 8u);
}

CopyAhead::CopyAhead(IAheadFileSystem& fs, JobRules job, bool verify, unsigned workers,
                     const std::atomic<bool>& running, AheadWindow window)
    : fs_(fs),
      job_(std::move(job)),
      verify_(verify),
      running_(running),
      window_(window),
      workers_(workers),
      descriptorsLeft_(fs.descriptorsLeft()) {
    // Not even one file would fit beside the walk's descriptors: every file
    // is copied in turn.
    if (filesAllowed() == 0) return;
    try {
        threads_.reserve(workers + 1);
        lookingAhead_ = true;
        threads_.emplace_back([this] { lookAhead(); });
        // One thread copying ahead is the look-ahead's own.
        if (!lookAheadCopies()) {
            for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
        }
    } catch (...) {
        // The threads that did start end before the error goes on.
        stop();
        throw;
    }
}

CopyAhead::~CopyAhead() {
    stop();
    // Every copy not taken is dropped here, unnamed, with its items.
}

void CopyAhead::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workToDo_.notify_all();
    roomInWindow_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void CopyAhead::lookAhead() {
    // Whatever ends the look-ahead early (a failed call of its file system,
    // memory) only leaves the rest of the job to the copies in turn: an
    // exception that left this thread would end the program.
    try {
        // As the walk's searches: the rules that compare with the target
        // guess before the stored attributes are read; the others need the
        // whole attribute value.
        TargetGuess guess(*this);
        const bool byTarget = !selectionNeedsAttributes(job_.Selection);
        walkAhead(
            fs_, job_,
            [this](const std::string& sourceDir, const std::string& targetDir, const TSearchRec& found) {
                return enqueue(sourceDir, targetDir, found);
            },
            [this](int depth, const std::string& targetDir) { return enter(depth, targetDir); },
            byTarget ? &guess : nullptr);
    } catch (...) {
    }
    const std::lock_guard lock(mutex_);
    lookingAhead_ = false;
    // The last files found are copied however few they are.
    if (idleWorkers_ > 0 && !waiting_.empty()) workToDo_.notify_all();
}

void CopyAhead::wakeWorker(std::size_t atLeast) {
    if (idleWorkers_ > 0 && waiting_.size() >= atLeast) workToDo_.notify_one();
}

std::size_t CopyAhead::filesAllowed() const {
    if (!descriptorsLeft_) return window_.files;
    // The walk keeps a search per level and the look-ahead as many, with
    // three more while it opens a target directory or lists one for stale
    // temporaries, and the one it keeps.
    const uint64_t depth = static_cast<uint64_t>(std::max(depth_, 1));
    const uint64_t kept = depth + kWalkDescriptors + depth + 4 + workers_;
    if (*descriptorsLeft_ <= kept) return 0;
    return static_cast<std::size_t>(std::min<uint64_t>(window_.files, (*descriptorsLeft_ - kept) / 2));
}

bool CopyAhead::enter(int depth, const std::string& targetDir) {
    {
        std::unique_lock lock(mutex_);
        if (depth > depth_) {
            depth_ = depth;
            // Deeper than the descriptors allow even with an empty window: the
            // rest of the job is copied in turn, and the look-ahead lets go of
            // its searches. Else the files held beyond what the new depth
            // allows go first, before its searches are opened.
            if (filesAllowed() == 0) return false;
            if (items_.size() > filesAllowed()) {
                wakeWorker();
                lookAheadWaiting_ = true;
                roomInWindow_.wait(lock, [&] { return stopping() || items_.size() <= filesAllowed(); });
                lookAheadWaiting_ = false;
            }
        }
        if (stopping()) return false;
    }
    enteredTargetDir_ = targetDir;
    // What killed runs left in the target directory goes here, so that the
    // walk need not list it; once the walk does that itself, only where it
    // has left a directory to the look-ahead before.
    bool sweep;
    {
        const std::lock_guard lock(mutex_);
        sweep = !sweepsLeftToWalk_ || leftToSweep_.contains(targetDir);
    }
    if (sweep) {
        const auto [root, below] = rootAndBelow(job_.TargetDir, targetDir);
        fs_.removeStaleTemporaries(root, below);
    }
    const std::lock_guard lock(mutex_);
    if (leftToSweep_.erase(targetDir) == 0 && !sweepsLeftToWalk_) swept_.insert(targetDir);
    return !stopping();
}

bool CopyAhead::passedOver() {
    if (++passedOverInARow_ < kIdleAfter) return stopping();
    passedOverInARow_ = 0;
    std::unique_lock lock(mutex_);
    idle_ = true;
    sweepsLeftToWalk_ = true;
    roomInWindow_.wait(lock, [&] { return stopping() || !idle_; });
    idle_ = false;
    return stopping();
}

bool CopyAhead::TargetGuess::wanted(const TSearchRec& entry) {
    // As the commit's check: the target as it is now, a directory counting
    // as no file. A wrong guess only costs time.
    const uint8_t Selection = ahead_.job_.Selection;
    if (mayBeSelected(Selection, entry) &&
        isSelectedOver(Selection, entry,
                       ahead_.fs_.fileTimeAndSize(ahead_.enteredTargetDir_ + kPathSeparator + entry.Name)))
        return true;
    // To stop, the file goes on to enqueue, which ends the look-ahead.
    return ahead_.passedOver();
}

bool CopyAhead::leaveSweepAhead(const std::string& targetDir) {
    const std::lock_guard lock(mutex_);
    if (swept_.erase(targetDir) != 0) return true;
    if (!lookingAhead_ || sweepsLeftToWalk_) return false;
    leftToSweep_.insert(targetDir);
    return true;
}

std::vector<std::string> CopyAhead::endAndLeaveUnswept() {
    stop();
    const std::lock_guard lock(mutex_);
    std::vector<std::string> unswept(leftToSweep_.begin(), leftToSweep_.end());
    leftToSweep_.clear();
    return unswept;
}

bool CopyAhead::enqueue(const std::string& sourceDir, const std::string& targetDir, const TSearchRec& found) {
    if (stopping()) return false;
    // A file the commit will not select is not copied. The rules that look
    // at the target have had their guess (TargetGuess) before the file came
    // here.
    if (!mayBeSelected(job_.Selection, found)) return !passedOver();
    // Larger than the window: its commit copies it.
    if (found.FullSize < 0 || static_cast<uint64_t>(found.FullSize) > window_.bytes) return true;
    passedOverInARow_ = 0;

    if (!lookedAtTargetDir_ || targetDir != lastTargetDir_) {
        lastTargetDir_ = targetDir;
        // The directory is opened here, once, and the workers write into it
        // as it was then: one swapped for a link meanwhile is not followed.
        lastDirectory_.reset();
        const auto [root, below] = rootAndBelow(job_.TargetDir, targetDir);
        lastDirectory_ = fs_.openTargetDirectory(root, below);
        lookedAtTargetDir_ = true;
    }
    // Its commit refuses the directory, and copies nothing.
    if (!lastDirectory_) return true;
    auto item = std::make_shared<Item>();
    item->sourcePath = sourceDir + kPathSeparator + found.Name;
    item->directory = lastDirectory_;
    item->listedAsFile = sourceHintOf(found) == SourceHint::ListedAsFile;
    item->size = found.FullSize;

    std::unique_lock lock(mutex_);
    const std::size_t files = filesAllowed();
    // The walk went deeper than the descriptors allow files beside it.
    if (files == 0) return false;
    const auto roomFor = [&](std::size_t files) {
        return items_.size() < files && bytes_ + item->size <= window_.bytes;
    };
    if (!roomFor(files)) {
        wakeWorker();
        lookAheadWaiting_ = true;
        roomInWindow_.wait(lock, [&] { return stopping() || roomFor(std::max<std::size_t>(files - files / 4, 1)); });
        lookAheadWaiting_ = false;
    }
    if (stopping()) return false;
    bytes_ += item->size;
    items_.push_back(item);
    if (lookAheadCopies()) {
        item->state = State::Copying;
        lock.unlock();
        copyAndHold(*item);
        return true;
    }
    waiting_.push_back(std::move(item));
    const bool wake = idleWorkers_ > 0 && waiting_.size() >= kFilesPerWake;
    lock.unlock();
    if (wake) workToDo_.notify_one();
    return true;
}

void CopyAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!stopping() && waiting_.empty()) {
            ++idleWorkers_;
            workToDo_.wait(lock, [&] { return stopping() || !waiting_.empty(); });
            --idleWorkers_;
        }
        if (stopping()) return;
        const std::shared_ptr<Item> item = std::move(waiting_.front());
        waiting_.pop_front();
        // Taken by the commit meanwhile, which copies it itself.
        if (item->state != State::Waiting) continue;
        item->state = State::Copying;
        lock.unlock();
        copyAndHold(*item);
        lock.lock();
    }
}

void CopyAhead::copyAndHold(Item& item) {
    std::optional<AheadCopy> copy = copyFile(item);
    const std::lock_guard lock(mutex_);
    // Its directory's descriptor is not needed any more.
    item.directory.reset();
    item.state = copy ? State::Ready : State::Failed;
    item.copy = std::move(copy);
    if (awaited_ == &item) copyDone_.notify_one();
}

std::optional<AheadCopy> CopyAhead::copyFile(const Item& item) {
    try {
        const std::optional<ContentIdentity> before = fs_.contentIdentity(item.sourcePath);
        if (!before || stopping()) return std::nullopt;
        // Copies ahead never take the last of the target's file system, its
        // space or its inodes: the copies in turn, the protocol and other
        // programs need them as they would without them. Another window's
        // worth stays free, since the other copies in flight may not have
        // taken theirs yet.
        const std::optional<IAheadFileSystem::FreeSpace> available = item.directory->availableSpace();
        if (available && (available->bytes < static_cast<uint64_t>(item.size) + window_.bytes ||
                          available->files < 2 * window_.files))
            return std::nullopt;
        const SourceHint hint = item.listedAsFile ? SourceHint::ListedAsFile : SourceHint::None;
        const std::unique_ptr<IInputFile> source = fs_.openForReading(item.sourcePath, hint);
        std::unique_ptr<IOutputFile> file = item.directory->createUnnamedFile(source->permissions());
        if (!file) return std::nullopt;
        produceContent(*source, *file);
        source->close();
        // Written while it was read, the source is copied in its turn.
        if (fs_.contentIdentity(item.sourcePath) != before) return std::nullopt;
        if (verify_ && !file->contentOnDeviceEquals(*fs_.openForReading(item.sourcePath, hint)))
            return std::nullopt;
        // The commit holds the source as it is then against its state before
        // the open: written since, it is copied anew.
        return AheadCopy{std::move(file), *before, verify_};
    } catch (const std::exception&) {
        // Whatever failed, the commit copies the file in turn and shows it.
        return std::nullopt;
    }
}

void CopyAhead::dropWindow() {
    for (const auto& dropped : items_)
        if (dropped->state == State::Waiting) dropped->state = State::Failed;
    items_.clear();
    bytes_ = 0;
    if (lookAheadWaiting_) roomInWindow_.notify_one();
}

void CopyAhead::walkEntered(int depth) {
    const std::lock_guard lock(mutex_);
    if (depth <= depth_) return;
    depth_ = depth;
    dropWindow();
}

std::optional<AheadCopy> CopyAhead::take(const std::string& sourcePath, bool wanted) {
    std::unique_lock lock(mutex_);
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [&](const auto& i) { return i->sourcePath == sourcePath; });
    if (it == items_.end()) {
        // The walk copies a file after all: the look-ahead goes on.
        if (idle_ && wanted) {
            idle_ = false;
            roomInWindow_.notify_one();
        }
        // A full window of files the walk did not ask for would hold the
        // look-ahead for good (it fell behind the walk, or guessed wrong):
        // it is emptied, and the look-ahead goes on from where it is.
        if (!items_.empty() && items_.size() >= filesAllowed()) dropWindow();
        return std::nullopt;
    }
    const std::shared_ptr<Item> item = *it;
    // The files before it are ones the walk did not hand on after all; a
    // worker still busy with one drops its copy when it is done, and one not
    // begun is passed over. A file not begun is copied by the commit.
    for (auto dropped = items_.begin(); dropped != std::next(it); ++dropped) {
        bytes_ -= (*dropped)->size;
        if ((*dropped)->state == State::Waiting) (*dropped)->state = State::Failed;
    }
    const bool begun = item->state != State::Failed;
    items_.erase(items_.begin(), std::next(it));
    // The look-ahead goes on once a quarter of the window is free, not for
    // every file taken.
    const std::size_t files = filesAllowed();
    if (lookAheadWaiting_ && items_.size() <= files - files / 4) roomInWindow_.notify_one();
    if (!begun || !wanted) return std::nullopt;
    // Not begun yet: the workers may all be asleep, waiting for more files.
    if (item->state == State::Waiting) wakeWorker();
    awaited_ = item.get();
    copyDone_.wait(lock, [&] { return item->state == State::Ready || item->state == State::Failed; });
    awaited_ = nullptr;
    return std::move(item->copy);
}

}  // namespace vu
