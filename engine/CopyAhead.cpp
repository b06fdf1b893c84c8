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
// The free space of a target directory's file system is looked at for the
// first of its files and then for one in this many.
constexpr unsigned kFilesPerSpaceLook = 16;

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
    IEntryPrefilter* beginFilePass(const std::string&, const std::string&) override { return prefilter_; }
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
    // On a machine it may use only part of, the part counts. Beyond twelve
    // threads more gain nothing even where the sources are still to be read
    // from their device, which more threads reading at once help most.
    const unsigned cores = usableProcessors();
    // Reading copies back, the threads mostly wait for their devices, several
    // at once.
    if (verify) return cores <= 1 ? 0 : std::min(cores, 8u);
    // Else the walk's own thread, which commits, keeps a core to itself. On
    // two cores it only writes the lines of the copies that the threads
    // ahead named, and two of them make up for the second walk they take.
    if (cores <= 1) return 0;
    return cores == 2 ? 2 : std::min(cores - 1, 12u);
}

CopyAhead::CopyAhead(IAheadFileSystem& fs, JobRules job, bool verify, unsigned workers,
                     const std::atomic<bool>& running, AheadWindow window)
    : fs_(fs),
      job_(std::move(job)),
      verify_(verify),
      running_(running),
      window_(window),
      workers_(workers),
      descriptorsLeft_(fs.descriptorsLeft()),
      severalPatterns_(!job_.FileTypes.empty() && job_.FileTypes.find("*.*") == std::string::npos &&
                       std::count(job_.FileTypes.begin(), job_.FileTypes.end(), ';') > 1) {
    // Not even one file would fit beside the walk's descriptors: every file
    // is copied in turn.
    if (filesAllowed() == 0) return;
    try {
        threads_.reserve(workers + 1);
        shards_.resize(std::max(workers, 1u));
        // One thread copying ahead is the look-ahead's own.
        if (!lookAheadCopies())
            for (unsigned i = 0; i < workers; ++i) slots_.push_back(std::make_unique<WorkerSlot>());
        lookingAhead_ = true;
        threads_.emplace_back([this] { lookAhead(); });
        for (unsigned i = 0; i < slots_.size(); ++i) threads_.emplace_back([this, i] { work(i); });
    } catch (...) {
        // The threads that did start end before the error goes on.
        stop();
        throw;
    }
}

CopyAhead::~CopyAhead() {
    stop();
    discardUncommitted();
}

void CopyAhead::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        for (const auto& slot : slots_) slot->wake.notify_one();
    }
    roomInWindow_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void CopyAhead::discard(Discarded& copies) noexcept {
    for (std::optional<AheadCopy>& copy : copies) {
        if (copy && copy->named) copy->named->unname();
        copy.reset();
    }
    copies.clear();
}

void CopyAhead::drop(Item& item, Discarded& discarded) {
    item.dropped = true;
    bytes_ -= item.size;
    if (item.state == State::Waiting) item.state = State::Failed;
    if (item.copy) discarded.push_back(std::move(item.copy));
    item.copy.reset();
}

void CopyAhead::discardUncommitted() noexcept {
    Discarded discarded;
    std::vector<std::string> made;
    try {
        const std::lock_guard lock(mutex_);
        for (const auto& item : items_) drop(*item, discarded);
        items_.clear();
        for (auto& shard : shards_) shard.clear();
        made.swap(madeAhead_);
    } catch (...) {
        // No memory for the list: what was named stays, complete.
    }
    discard(discarded);
    if (made.empty()) return;
    // The deepest first: a directory made for another made one goes after it.
    std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), kPathSeparator) > std::count(b.begin(), b.end(), kPathSeparator);
    });
    std::string root = job_.TargetDir;
    if (!root.empty() && root.back() == kPathSeparator) root.pop_back();
    for (const std::string& below : made) fs_.removeDirectoryIfEmpty(root, below);
}

void CopyAhead::claimDirectory(const std::string& targetDir) {
    if (claimedAny_ && targetDir == lastClaimed_) return;
    claimedAny_ = true;
    lastClaimed_ = targetDir;
    const auto [root, below] = targetRootAndBelow(job_.TargetDir, targetDir);
    const std::lock_guard lock(mutex_);
    if (madeAhead_.empty()) return;
    std::erase_if(madeAhead_, [&below = below](const std::string& made) {
        return made == below || (below.size() > made.size() && below.compare(0, made.size(), made) == 0 &&
                                 below[made.size()] == kPathSeparator);
    });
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
    for (unsigned w = 0; w < slots_.size(); ++w) {
        if (slots_[w]->idle && filesWaiting() > 0) {
            slots_[w]->woken = true;
            slots_[w]->wake.notify_one();
        }
    }
}

std::size_t CopyAhead::filesWaiting() const {
    std::size_t n = 0;
    for (const auto& shard : shards_) n += shard.size();
    return n;
}

void CopyAhead::wakeWorker() {
    if (idleWorkers_ == 0) return;
    // The owner of a shard with files, else any idle one, which takes them.
    WorkerSlot* any = nullptr;
    for (unsigned w = 0; w < slots_.size(); ++w) {
        WorkerSlot& slot = *slots_[w];
        if (!slot.idle || slot.woken) continue;
        if (!shards_[w].empty()) {
            slot.woken = true;
            slot.wake.notify_one();
            return;
        }
        if (!any) any = &slot;
    }
    if (any && filesWaiting() > 0) {
        any->woken = true;
        any->wake.notify_one();
    }
}

std::shared_ptr<CopyAhead::Item> CopyAhead::nextFor(unsigned w) {
    std::deque<std::shared_ptr<Item>>* from = &shards_[w];
    if (from->empty()) {
        for (auto& shard : shards_)
            if (shard.size() > from->size()) from = &shard;
        if (from->empty()) return nullptr;
    }
    std::shared_ptr<Item> item = std::move(from->front());
    from->pop_front();
    return item;
}

std::size_t CopyAhead::filesAllowed() const {
    if (!descriptorsLeft_) return window_.files;
    // The walk keeps a search per level and the look-ahead as many, with
    // three more while it opens a target directory or lists one for stale
    // temporaries, and the one it keeps.
    const uint64_t depth = static_cast<uint64_t>(std::max(depth_, 1));
    // Each worker has a source open, and up to two directories while it
    // makes a target directory. Each file held has its unnamed file (until
    // its worker names it), where that is no directory of its own: its
    // target directory as the look-ahead found it and as its worker made it.
    const uint64_t kept = depth + kWalkDescriptors + depth + 4 + 3 * uint64_t{workers_};
    if (*descriptorsLeft_ <= kept) return 0;
    return static_cast<std::size_t>(std::min<uint64_t>(window_.files, (*descriptorsLeft_ - kept) / 3));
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
        const auto [root, below] = targetRootAndBelow(job_.TargetDir, targetDir);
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
    // Every file of the walk's directory counts, copied ahead or not: a
    // second of one name (found by a second pattern) finds the first's copy
    // as its target. With one pattern a directory lists each name once.
    bool firstOfItsName = true;
    if (severalPatterns_) {
        if (targetDir != namesSeenIn_) {
            namesSeenIn_ = targetDir;
            namesSeen_.clear();
        }
        firstOfItsName = namesSeen_.insert(found.Name).second;
    }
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
        const auto [root, below] = targetRootAndBelow(job_.TargetDir, targetDir);
        lastDirectory_ = fs_.openTargetDirectory(root, below);
        lookedAtTargetDir_ = true;
        lastEntry_ = std::make_shared<TargetEntry>();
        lastEntry_->targetDir = targetDir;
        lastEntry_->shard = nextShard_++ % static_cast<unsigned>(shards_.size());
    }
    // Its commit refuses the directory, and copies nothing.
    if (!lastDirectory_) return true;
    auto item = std::make_shared<Item>();
    item->sourcePath = sourceDir + kPathSeparator + found.Name;
    item->name = found.Name;
    item->directory = lastDirectory_;
    item->target = lastEntry_;
    item->listedAsFile = sourceHintOf(found) == SourceHint::ListedAsFile;
    item->mayName = firstOfItsName;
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
    // The walk came to the file while the look-ahead waited for room, and
    // copies it in turn: a copy ahead would only be made to be dropped, a
    // large file's worth of writes beside the commit's own.
    if (item->sourcePath == walkAt_) return true;
    bytes_ += item->size;
    items_.push_back(item);
    if (lookAheadCopies()) {
        item->state = State::Copying;
        lock.unlock();
        copyAndHold(*item);
        return true;
    }
    const unsigned shard = item->target->shard;
    shards_[shard].push_back(std::move(item));
    // The shard's own worker, once a few files wait for it; another one,
    // once many do.
    if (idleWorkers_ > 0) {
        WorkerSlot& owner = *slots_[shard];
        if (shards_[shard].size() >= kFilesPerWake && owner.idle && !owner.woken) {
            owner.woken = true;
            owner.wake.notify_one();
        } else if (shards_[shard].size() >= 2 * kFilesPerWake) {
            wakeWorker();
        }
    }
    return true;
}

void CopyAhead::work(unsigned w) {
    WorkerSlot& slot = *slots_[w];
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Item> item = stopping() ? nullptr : nextFor(w);
        if (!item) {
            if (stopping()) return;
            slot.idle = true;
            slot.woken = false;
            ++idleWorkers_;
            slot.wake.wait(lock, [&] { return stopping() || slot.woken || !shards_[w].empty(); });
            --idleWorkers_;
            slot.idle = false;
            slot.woken = false;
            continue;
        }
        // Taken by the commit meanwhile, which copies it itself.
        if (item->state != State::Waiting) continue;
        item->state = State::Copying;
        lock.unlock();
        copyAndHold(*item);
        item.reset();
        lock.lock();
    }
}

void CopyAhead::copyAndHold(Item& item) {
    std::optional<AheadCopy> copy = copyFile(item);
    Discarded discarded;
    {
        const std::lock_guard lock(mutex_);
        // Its directory's descriptor is not needed any more.
        item.directory.reset();
        if (item.dropped) {
            // Out of the window while it was copied: nobody takes it.
            item.state = State::Failed;
            discarded.push_back(std::move(copy));
        } else {
            item.state = copy ? State::Ready : State::Failed;
            item.copy = std::move(copy);
        }
        if (awaited_ == &item) copyDone_.notify_one();
    }
    discard(discarded);
}

IAheadTargetDirectory* CopyAhead::namingDirectory(const Item& item) {
    TargetEntry& entry = *item.target;
    const std::lock_guard lock(entry.mutex);
    if (entry.naming) return entry.naming.get();
    std::vector<std::string> made;
    const auto [root, below] = targetRootAndBelow(job_.TargetDir, entry.targetDir);
    entry.naming = fs_.makeTargetDirectory(root, below, made);
    if (!made.empty()) {
        const std::lock_guard windowLock(mutex_);
        madeAhead_.insert(madeAhead_.end(), made.begin(), made.end());
    }
    return entry.naming.get();
}

std::optional<AheadCopy> CopyAhead::copyFile(const Item& item) {
    try {
        const std::optional<ContentIdentity> before = fs_.contentIdentity(item.sourcePath);
        if (!before || stopping()) return std::nullopt;
        // A copy that its worker may name goes straight into its target
        // directory, made where missing; where that cannot be, it is named
        // by its commit.
        IAheadTargetDirectory* const naming = item.mayName ? namingDirectory(item) : nullptr;
        IAheadDirectory& directory = naming ? *naming : *item.directory;
        // Copies ahead never take the last of the target's file system, its
        // space or its inodes: the copies in turn, the protocol and other
        // programs need them as they would without them. Another window's
        // worth stays free, since the other copies in flight may not have
        // taken theirs yet.
        // Looked at for the first files of each target directory, then for
        // every few: a window's worth is kept free, so a look now and then
        // does.
        const bool spaceLeft = [&] {
            TargetEntry& target = *item.target;
            const std::lock_guard lock(target.mutex);
            if (target.spaceLooks++ % kFilesPerSpaceLook == 0) {
                const std::optional<IAheadFileSystem::FreeSpace> available = directory.availableSpace();
                target.spaceLeft = !available || (available->bytes >= static_cast<uint64_t>(item.size) + window_.bytes &&
                                                  available->files >= 2 * window_.files);
            }
            return target.spaceLeft;
        }();
        if (!spaceLeft) return std::nullopt;
        const SourceHint hint = item.listedAsFile ? SourceHint::ListedAsFile : SourceHint::None;
        const std::unique_ptr<IInputFile> source = fs_.openForReading(item.sourcePath, hint);
        std::unique_ptr<IOutputFile> file = directory.createUnnamedFile(source->permissions());
        if (!file) return std::nullopt;
        produceContent(*source, *file);
        source->close();
        // Written while it was read, the source is copied in its turn.
        if (fs_.contentIdentity(item.sourcePath) != before) return std::nullopt;
        if (verify_ && !file->contentOnDeviceEquals(*fs_.openForReading(item.sourcePath, hint)))
            return std::nullopt;
        // The commit holds the source as it is then against its state before
        // the open: written since, it is copied anew.
        AheadCopy copy{std::move(file), nullptr, *before, verify_};
        bool mayNameNow;
        {
            const std::lock_guard lock(mutex_);
            mayNameNow = !item.dropped && item.sourcePath != walkAt_;
        }
        if (naming && mayNameNow && !stopping()) {
            try {
                copy.named = naming->nameIfAbsent(copy.file, item.name);
            } catch (const EInOutError&) {
                // Unnamed still: its commit names it, and shows what fails.
            }
        }
        return copy;
    } catch (const std::exception&) {
        // Whatever failed, the commit copies the file in turn and shows it.
        return std::nullopt;
    }
}

void CopyAhead::dropWindow(Discarded& discarded) {
    for (const auto& dropped : items_) drop(*dropped, discarded);
    items_.clear();
    for (auto& shard : shards_) shard.clear();
    bytes_ = 0;
    if (lookAheadWaiting_) roomInWindow_.notify_one();
}

void CopyAhead::walkEntered(int depth) {
    Discarded discarded;
    {
        const std::lock_guard lock(mutex_);
        if (depth <= depth_) return;
        depth_ = depth;
        dropWindow(discarded);
    }
    discard(discarded);
}

std::shared_ptr<CopyAhead::Item> CopyAhead::itemToName(const std::string& sourcePath) {
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [&](const auto& i) { return i->sourcePath == sourcePath; });
    if (it != items_.end() && (*it)->mayName && (*it)->state != State::Failed) return *it;
    // From here until its commit, no worker names a copy of this file: the
    // decision looks at its target as the copy in turn does. (One of a file
    // the walk has passed is dropped, its name with it, when the walk takes
    // a later one or ends.)
    walkAt_ = sourcePath;
    return nullptr;
}

bool CopyAhead::mayBeNamed(const std::string& sourcePath) {
    const std::lock_guard lock(mutex_);
    return itemToName(sourcePath) != nullptr;
}

std::optional<AheadCopy> CopyAhead::takeNamed(const std::string& sourcePath) {
    std::unique_lock lock(mutex_);
    const std::shared_ptr<Item> item = itemToName(sourcePath);
    if (!item) return std::nullopt;
    if (item->state == State::Waiting) wakeWorker();
    awaited_ = item.get();
    copyDone_.wait(lock, [&] { return item->state == State::Ready || item->state == State::Failed; });
    awaited_ = nullptr;
    if (item->state != State::Ready || !item->copy || !item->copy->named) return std::nullopt;
    lock.unlock();
    // The files before it are ones the walk did not hand on after all.
    return take(sourcePath);
}

std::optional<AheadCopy> CopyAhead::take(const std::string& sourcePath, bool wanted) {
    Discarded discarded;
    std::optional<AheadCopy> taken;
    {
        std::unique_lock lock(mutex_);
        const auto it = std::find_if(items_.begin(), items_.end(),
                                     [&](const auto& i) { return i->sourcePath == sourcePath; });
        if (it == items_.end()) {
            // The walk copies it in turn: no copy of it is made ahead now.
            if (wanted) walkAt_ = sourcePath;
            // The walk copies a file after all: the look-ahead goes on.
            if (idle_ && wanted) {
                idle_ = false;
                roomInWindow_.notify_one();
            }
            // A full window of files the walk did not ask for would hold the
            // look-ahead for good (it fell behind the walk, or guessed wrong):
            // it is emptied, and the look-ahead goes on from where it is.
            if (!items_.empty() && items_.size() >= filesAllowed()) dropWindow(discarded);
        } else {
            const std::shared_ptr<Item> item = *it;
            // The files before it are ones the walk did not hand on after
            // all; a worker still busy with one drops its copy when it is
            // done, and one not begun is passed over. A file not begun is
            // copied by the commit.
            for (auto dropped = items_.begin(); dropped != it; ++dropped) drop(**dropped, discarded);
            bytes_ -= item->size;
            if (item->state == State::Waiting) item->state = State::Failed;
            const bool begun = item->state != State::Failed;
            items_.erase(items_.begin(), std::next(it));
            // The look-ahead goes on once a quarter of the window is free,
            // not for every file taken.
            const std::size_t files = filesAllowed();
            if (lookAheadWaiting_ && items_.size() <= files - files / 4) roomInWindow_.notify_one();
            if (begun && !wanted) {
                // Not wanted after all: its worker drops what it makes.
                item->dropped = true;
                if (item->copy) discarded.push_back(std::move(item->copy));
                item->copy.reset();
            } else if (begun) {
                awaited_ = item.get();
                copyDone_.wait(lock, [&] { return item->state == State::Ready || item->state == State::Failed; });
                awaited_ = nullptr;
                taken = std::move(item->copy);
                item->copy.reset();
            }
        }
    }
    discard(discarded);
    return taken;
}

}  // namespace vu
