/*
 * Wraps the real file system and the files and directories it opens, so that a test can make a
 * chosen call fail. A wrapped call first passes its FsOp to check(), which counts it and gives the
 * code of a fault that is due; raise() turns that code into an exception, and otherwise the call
 * goes on to the real object. The wrappers share the counters, the faults and the settings such as
 * foldCase through a reference to the one FaultyFileSystem, which therefore has to outlive them.
 * Calls of the copy ahead have operations of their own, so a fault can strike the workers and
 * leave the walk's own copy alone, or the reverse. The counters and faults lie behind one mutex,
 * as threads may call at the same time.
 */
#include "support/FaultyFileSystem.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/Errors.h"

namespace vu::test {
namespace {

// Zero means that no fault is due, so the result of check() can be passed in directly.
void raise(int code) {
    if (code) throw EInOutError(code);
}

// Counts a file or directory of the layer as open for as long as it lives.
class OpenMark {
public:
    // The count follows the life of the wrapper and not its close(): a file that was closed but is
    // still held counts as open. Copying is deleted because a copy would lower the count twice
    // after raising it once.
    explicit OpenMark(std::atomic<int>& open) : open_(open) { ++open_; }
    ~OpenMark() { --open_; }
    OpenMark(const OpenMark&) = delete;
    OpenMark& operator=(const OpenMark&) = delete;

private:
    std::atomic<int>& open_;
};

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    // The four-iterator form of std::equal gives false for different lengths instead of reading
    // past the shorter name. The parameters are unsigned char because std::tolower is undefined
    // for negative values other than EOF, which a plain char above 0x7F can be.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

class FaultyRecordFile final : public IRecordFile {
public:
    FaultyRecordFile(FaultyFileSystem& fs, std::unique_ptr<IRecordFile> real)
        : fs_(fs), real_(std::move(real)), open_(fs.filesOpen) {}
    uint64_t sizeInBytes() override {
        raise(fs_.check(FsOp::RecordSize));
        return real_->sizeInBytes();
    }
    void read(void* record, std::size_t size) override {
        raise(fs_.check(FsOp::RecordRead));
        real_->read(record, size);
    }
    void write(const void* record, std::size_t size) override {
        raise(fs_.check(FsOp::RecordWrite));
        real_->write(record, size);
    }
    void close() override {
        // The fault comes before the real call, so a close that is made to fail has not closed the
        // real file. The other wrapped calls keep this order too: a fault leaves the real object
        // as it was.
        raise(fs_.check(FsOp::RecordClose));
        real_->close();
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IRecordFile> real_;
    OpenMark open_;
};

// The operations a file's calls count as: those of the walk's own copy, or
// those of a worker's copy ahead (whose source's close fails nowhere).
struct InputOps {
    FsOp read = FsOp::Read;
    std::optional<FsOp> close = FsOp::InputClose;
};
struct OutputOps {
    FsOp write = FsOp::Write;
    FsOp finish = FsOp::OutputFinish;
    FsOp publish = FsOp::OutputClose;
};
constexpr InputOps kWorkerInput{FsOp::WorkerRead, std::nullopt};
// A copy made ahead keeps its operations when its target directory takes it:
// only its name is left to give.
constexpr OutputOps kWorkerOutput{FsOp::WorkerWrite, FsOp::WorkerClose, FsOp::Publish};

// Carries its operations as data, so one class serves both the walk's files and the workers'.
// Whether the file is to be corrupted is settled at opening; a later change of corruptedName does
// not touch it.
class FaultyInputFile final : public IInputFile {
public:
    FaultyInputFile(FaultyFileSystem& fs, std::unique_ptr<IInputFile> real, const std::string& path,
                    InputOps ops = {})
        : fs_(fs),
          real_(std::move(real)),
          ops_(ops),
          open_(fs.filesOpen),
          corrupted_(!fs.corruptedName.empty() && (path == fs.corruptedName || path.ends_with(kPathSeparator + fs.corruptedName))) {}
    std::size_t read(void* buffer, std::size_t size) override {
        raise(fs_.check(ops_.read));
        return real_->read(buffer, size);
    }
    void close() override {
        if (ops_.close) raise(fs_.check(*ops_.close));
        real_->close();
    }
    FilePermissions permissions() const override { return real_->permissions(); }
    // Gives the wrapped file without passing ownership, for copyFrom(), where the real output file
    // has to see the real input file.
    IInputFile& real() { return *real_; }
    FsOp readOp() const { return ops_.read; }
    // Its copies are to reach their files changed.
    bool corrupted() const { return corrupted_; }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IInputFile> real_;
    InputOps ops_;
    OpenMark open_;
    bool corrupted_;
};

class FaultyOutputFile final : public IOutputFile {
public:
    FaultyOutputFile(FaultyFileSystem& fs, std::unique_ptr<IOutputFile> real, OutputOps ops = {})
        : fs_(fs), real_(std::move(real)), ops_(ops), open_(fs.filesOpen) {}
    std::size_t write(const void* buffer, std::size_t size) override {
        raise(fs_.check(ops_.write));
        // A short write is reported by its count and not by an exception: of 10 bytes 5 are
        // written, of 1 byte none. The fault's code matters only as being non-zero. The operation
        // counts only for the walk's own writes, and only for those with data that got past the
        // Write fault above.
        if (ops_.write == FsOp::Write && size > 0 && fs_.check(FsOp::ShortWrite))
            return real_->write(buffer, size / 2);
        // Only the first block of a copy that holds data is changed, in one bit of its first byte
        // ('a', 0x61, becomes 'A', 0x41). The size stays the same, so the change shows in the
        // content alone. The flag is cleared before the write, so the blocks that follow go
        // through as they are.
        if (corruptNext_ && size > 0) {
            corruptNext_ = false;
            std::string changed(static_cast<const char*>(buffer), size);
            changed[0] = static_cast<char>(changed[0] ^ 0x20);
            return real_->write(changed.data(), size);
        }
        return real_->write(buffer, size);
    }
    void copyFrom(IInputFile& source) override {
        // With a fault set on the way, the data goes block by block through
        // the wrapped calls, where it can strike; else the real files copy
        // as they would without this layer.
        auto* faulty = dynamic_cast<FaultyInputFile*>(&source);
        // Set anew for each copy, so a corruption left pending by an earlier copy that failed does
        // not reach this one.
        corruptNext_ = faulty && faulty->corrupted();
        // A source that is not of this layer also takes the block path, as there is no real file
        // to take out of it. A fault stays armed after it has struck, until clear(), so later
        // copies keep going block by block as well.
        if (!faulty || fs_.armed(faulty->readOp()) || fs_.armed(ops_.write) ||
            (ops_.write == FsOp::Write && fs_.armed(FsOp::ShortWrite)) || corruptNext_) {
            IOutputFile::copyFrom(source);
            return;
        }
        // On this way neither read() nor write() of the wrappers is called, so the counts of their
        // operations do not grow.
        real_->copyFrom(faulty->real());
    }
    void finish() override {
        raise(fs_.check(ops_.finish));
        real_->finish();
    }
    void publish() override {
        raise(fs_.check(ops_.publish));
        real_->publish();
    }
    bool contentOnDeviceEquals(IInputFile& source) override {
        // Counts once for each comparison, however much is read, and strikes before the comparison
        // begins.
        raise(fs_.check(FsOp::VerifyRead));
        return real_->contentOnDeviceEquals(source);
    }
    // Leaves this wrapper without a real file: afterwards it may only be destroyed, as its other
    // calls would go through a null pointer. It still counts as open until then.
    std::unique_ptr<IOutputFile> releaseReal() { return std::move(real_); }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IOutputFile> real_;
    OutputOps ops_;
    OpenMark open_;
    bool corruptNext_ = false;
};

// Looks after the names as well as the faults: with foldCase set, a name is first turned into the
// one stored in the directory, so that a case-sensitive file system behaves like one that ignores
// case. It is counted in targetDirectoriesOpen, apart from the files.
class FaultyTargetDirectory final : public ITargetDirectory {
public:
    // path: the directory's, for the names that fold case.
    FaultyTargetDirectory(FaultyFileSystem& fs, std::unique_ptr<ITargetDirectory> real, std::string path)
        : fs_(fs), real_(std::move(real)), path_(std::move(path)), open_(fs.targetDirectoriesOpen) {}
    std::optional<FileStatus> fileTimeAndSize(const std::string& name) override {
        return real_->fileTimeAndSize(storedName(name));
    }
    std::unique_ptr<IOutputFile> createForWriting(const std::string& name, TargetHint hint,
                                                  FilePermissions permissions) override {
        raise(fs_.check(FsOp::CreateForWriting));
        return std::make_unique<FaultyOutputFile>(fs_, real_->createForWriting(storedName(name), hint, permissions));
    }
    bool stillExists() override { return real_->stillExists(); }
    std::unique_ptr<IOutputFile> adoptUnnamed(std::unique_ptr<IOutputFile> file, const std::string& name,
                                              TargetHint hint) override {
        // The real directory is given its own kind of file and not the wrapper, so the wrapper is
        // emptied first. What comes back is wrapped again with the workers' operations, so that
        // its publish() counts as Publish and not as OutputClose.
        auto* faulty = dynamic_cast<FaultyOutputFile*>(file.get());
        std::unique_ptr<IOutputFile> adopted =
            real_->adoptUnnamed(faulty ? faulty->releaseReal() : std::move(file), storedName(name), hint);
        if (!adopted) return nullptr;
        return std::make_unique<FaultyOutputFile>(fs_, std::move(adopted), kWorkerOutput);
    }
    bool namesAreExact() override { return !fs_.foldCase && real_->namesAreExact(); }
    void removeStaleTemporaries() noexcept override { real_->removeStaleTemporaries(); }
    // Where names fold case, every name is looked up at its turn, by the name it finds.
    bool lookUpNamesAhead(bool sweep) override {
        if (!fs_.foldCase) return real_->lookUpNamesAhead(sweep);
        // The real directory is not asked to look ahead here, so the sweep that the call may
        // include has to be done separately.
        if (sweep) real_->removeStaleTemporaries();
        return false;
    }
    bool lookedUpAhead(const std::string& name, std::optional<FileStatus>& status) override {
        return !fs_.foldCase && real_->lookedUpAhead(name, status);
    }
    void stopLookingAhead() override { real_->stopLookingAhead(); }

private:
    // Where names fold case, the name of the file that name finds, which a
    // new file of that name replaces; else name itself.
    std::string storedName(const std::string& name) const {
        // With foldCase and "Readme.txt" on disk, "README.TXT" gives "Readme.txt". The directory
        // is listed anew for each name, so files created since the last call are found. If it
        // cannot be opened, the error code keeps the iterator from throwing, the loop has no
        // entries and the name stays as it was asked for.
        if (!fs_.foldCase) return name;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
            std::string stored = entry.path().filename().string();
            if (sameIgnoringCase(stored, name)) return stored;
        }
        return name;
    }

    FaultyFileSystem& fs_;
    std::unique_ptr<ITargetDirectory> real_;
    std::string path_;
    OpenMark open_;
};

class FaultyTextFile final : public ITextFile {
public:
    FaultyTextFile(FaultyFileSystem& fs, std::unique_ptr<ITextFile> real)
        : fs_(fs), real_(std::move(real)), open_(fs.filesOpen) {}
    void writeLine(const std::string& line) override {
        raise(fs_.check(FsOp::TextWrite));
        real_->writeLine(line);
    }
    void close() override {
        raise(fs_.check(FsOp::TextClose));
        real_->close();
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<ITextFile> real_;
    OpenMark open_;
};

// Not counted as open itself; the unnamed files it creates are, through their wrappers.
class FaultyAheadDirectory final : public IAheadDirectory {
public:
    FaultyAheadDirectory(FaultyFileSystem& fs, std::unique_ptr<IAheadDirectory> real)
        : fs_(fs), real_(std::move(real)) {}
    std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) override {
        raise(fs_.check(FsOp::WorkerCreate));
        // Stands after the check, so WorkerCreate counts the attempt even where no file comes of
        // it.
        if (fs_.foldCase) return nullptr;  // as on FAT, which has no unnamed files
        std::unique_ptr<IOutputFile> file = real_->createUnnamedFile(permissions);
        if (!file) return nullptr;
        return std::make_unique<FaultyOutputFile>(fs_, std::move(file), kWorkerOutput);
    }
    std::optional<IAheadFileSystem::FreeSpace> availableSpace() override { return real_->availableSpace(); }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IAheadDirectory> real_;
};

// Where workers name their copies: the unnamed files as above, and the
// naming counts as the commit's (Publish), and fails as it does.
class FaultyAheadTargetDirectory final : public IAheadTargetDirectory {
public:
    FaultyAheadTargetDirectory(FaultyFileSystem& fs, std::unique_ptr<IAheadTargetDirectory> real)
        : fs_(fs), real_(std::move(real)) {}
    std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) override {
        raise(fs_.check(FsOp::WorkerCreate));
        std::unique_ptr<IOutputFile> file = real_->createUnnamedFile(permissions);
        if (!file) return nullptr;
        return std::make_unique<FaultyOutputFile>(fs_, std::move(file), kWorkerOutput);
    }
    std::optional<IAheadFileSystem::FreeSpace> availableSpace() override { return real_->availableSpace(); }
    // Names a worker's copy if the name is still free. On success file is emptied and the named
    // copy returned; otherwise, and also when the real call throws, file holds the copy again in a
    // new wrapper, so the caller can still use it.
    std::unique_ptr<INamedAhead> nameIfAbsent(std::unique_ptr<IOutputFile>& file, const std::string& name) override {
        auto* faulty = dynamic_cast<FaultyOutputFile*>(file.get());
        if (!faulty) return nullptr;
        // A name given counts; with a fault set, every try does.
        const bool armed = fs_.armed(FsOp::Publish);
        // Thrown before the real file is taken out of its wrapper, so file is untouched when the
        // fault strikes.
        if (armed) raise(fs_.check(FsOp::Publish));
        std::unique_ptr<IOutputFile> real = faulty->releaseReal();
        std::unique_ptr<INamedAhead> named;
        try {
            named = real_->nameIfAbsent(real, name);
        } catch (...) {
            file = std::make_unique<FaultyOutputFile>(fs_, std::move(real), kWorkerOutput);
            throw;
        }
        if (named) {
            // Without a fault set, a try that finds the name taken must not count: only the name
            // really given does. The result is dropped because the call is made for its counting.
            if (!armed) fs_.check(FsOp::Publish);
            file.reset();
            return named;
        }
        file = std::make_unique<FaultyOutputFile>(fs_, std::move(real), kWorkerOutput);
        return nullptr;
    }

private:
    FaultyFileSystem& fs_;
    std::unique_ptr<IAheadTargetDirectory> real_;
};

// The copy ahead's calls, with faults of their own.
class FaultyAheadFileSystem final : public IAheadFileSystem {
public:
    FaultyAheadFileSystem(FaultyFileSystem& fs, IAheadFileSystem& real) : fs_(fs), real_(real) {}
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return real_.findFirst(pathPattern, filter);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return real_.directoryIdentity(path);
    }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override {
        return real_.fileTimeAndSize(path);
    }
    std::optional<ContentIdentity> contentIdentity(const std::string& path) override {
        return real_.contentIdentity(path);
    }
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        raise(fs_.check(FsOp::WorkerOpen));
        return std::make_unique<FaultyInputFile>(fs_, real_.openForReading(path, hint), path, kWorkerInput);
    }
    std::unique_ptr<IAheadDirectory> openTargetDirectory(const std::string& root, const std::string& below) override {
        std::unique_ptr<IAheadDirectory> real = real_.openTargetDirectory(root, below);
        if (!real) return nullptr;
        return std::make_unique<FaultyAheadDirectory>(fs_, std::move(real));
    }
    std::optional<uint64_t> descriptorsLeft() override { return real_.descriptorsLeft(); }
    void removeStaleTemporaries(const std::string& root, const std::string& below) override {
        real_.removeStaleTemporaries(root, below);
    }
    std::unique_ptr<IAheadTargetDirectory> makeTargetDirectory(const std::string& root, const std::string& below,
                                                               std::vector<std::string>& made) override {
        if (fs_.foldCase) return nullptr;  // names that fold case name nothing ahead
        std::unique_ptr<IAheadTargetDirectory> real = real_.makeTargetDirectory(root, below, made);
        if (!real) return nullptr;
        return std::make_unique<FaultyAheadTargetDirectory>(fs_, std::move(real));
    }
    void removeDirectoryIfEmpty(const std::string& root, const std::string& below) noexcept override {
        real_.removeDirectoryIfEmpty(root, below);
    }

private:
    FaultyFileSystem& fs_;
    IAheadFileSystem& real_;
};

}  // namespace

// nth counts from now on: after 2 calls of op, nth = 1 makes the third fail. A sticky fault fails
// each later call too. An operation has one fault at a time, and a new one replaces the old.
void FaultyFileSystem::failAt(FsOp op, int nth, int code, bool sticky) {
    const std::lock_guard lock(mutex_);
    const auto it = counts_.find(op);
    faults_[op] = Fault{(it == counts_.end() ? 0 : it->second) + nth, code, sticky};
}

// Resets the counts together with the faults, so count() starts again from zero. Settings such as
// foldCase and corruptedName stay.
void FaultyFileSystem::clear() {
    const std::lock_guard lock(mutex_);
    faults_.clear();
    counts_.clear();
}

// Tells whether a fault is set for op, not whether it is still to come: one that has struck
// remains set.
bool FaultyFileSystem::armed(FsOp op) const {
    const std::lock_guard lock(mutex_);
    return faults_.count(op) != 0;
}

int FaultyFileSystem::count(FsOp op) const {
    const std::lock_guard lock(mutex_);
    const auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

// Counts the call even when no fault is set, which is what count() reports. Counting and looking
// up the fault happen under one lock, so two threads get different numbers and a fault that is not
// sticky strikes exactly one of them. With nth = 3, calls 1 and 2 give 0 and call 3 gives the
// code; call 4 gives it only when sticky.
int FaultyFileSystem::check(FsOp op) {
    const std::lock_guard lock(mutex_);
    const int n = ++counts_[op];
    const auto it = faults_.find(op);
    if (it == faults_.end()) return 0;
    const Fault& f = it->second;
    if (n == f.nth || (f.sticky && n > f.nth)) return f.code;
    return 0;
}

std::unique_ptr<IRecordFile> FaultyFileSystem::createRecordFile(const std::string& path) {
    raise(check(FsOp::CreateRecordFile));
    return std::make_unique<FaultyRecordFile>(*this, real_.createRecordFile(path));
}

std::unique_ptr<IRecordFile> FaultyFileSystem::openRecordFile(const std::string& path) {
    raise(check(FsOp::OpenRecordFile));
    return std::make_unique<FaultyRecordFile>(*this, real_.openRecordFile(path));
}

std::unique_ptr<IInputFile> FaultyFileSystem::openForReading(const std::string& path, SourceHint hint) {
    raise(check(FsOp::OpenForReading));
    return std::make_unique<FaultyInputFile>(*this, real_.openForReading(path, hint), path);
}

std::unique_ptr<IOutputFile> FaultyFileSystem::createForWriting(const std::string& path, Durability durability,
                                                              TargetHint hint) {
    raise(check(FsOp::CreateForWriting));
    return std::make_unique<FaultyOutputFile>(*this, real_.createForWriting(path, durability, hint));
}

bool FaultyFileSystem::forceDirectories(const std::string& path) {
    // This call reports failure by its result, so the fault becomes false and its code is lost.
    if (check(FsOp::ForceDirectories)) return false;
    return real_.forceDirectories(path);
}

std::unique_ptr<ITargetDirectory> FaultyFileSystem::openTargetDirectory(const std::string& root,
                                                                        const std::string& below, bool create) {
    // Counts as ForceDirectories only when directories may be created. Opening an existing one
    // neither counts nor fails here.
    if (create && check(FsOp::ForceDirectories)) return nullptr;
    std::unique_ptr<ITargetDirectory> real = real_.openTargetDirectory(root, below, create);
    if (!real) return nullptr;
    // Joins the path that storedName() lists, with one separator between the parts: root "/t" and
    // below "a/b" give "/t/a/b", and an empty root stands for the top directory.
    std::string path = root.empty() ? std::string(1, kPathSeparator) : root;
    if (!below.empty()) {
        if (path.back() != kPathSeparator) path += kPathSeparator;
        path += below;
    }
    return std::make_unique<FaultyTargetDirectory>(*this, std::move(real), std::move(path));
}

int FaultyFileSystem::setAttributes(const std::string& path, int32_t attr) {
    if (const int code = check(FsOp::SetAttributes)) return code;
    return real_.setAttributes(path, attr);
}

std::optional<FileIdentity> FaultyFileSystem::directoryIdentity(const std::string& path) {
    std::optional<FileIdentity> identity = real_.directoryIdentity(path);
    if (!identity) return identity;
    for (std::size_t i = 0; i < mountPoints.size(); ++i) {
        const std::string& point = mountPoints[i];
        // Makes the directory and what lies below it seem to be on a volume of their own, numbered
        // down from the largest value: 2^64-1 for the first point, 2^64-2 for the second. The
        // added separator keeps "/a/bc" out of the point "/a/b". Where points are nested, the one
        // later in the list wins, so an inner point has to follow its outer one.
        if (path == point || path.starts_with(point + kPathSeparator)) identity->volume = ~uint64_t{0} - i;
    }
    return identity;
}

int FaultyFileSystem::syncFileSystem(const std::string& path) {
    // Noted before the fault is looked up, so synced lists the failed attempts too.
    synced.push_back(path);
    if (const int code = check(FsOp::SyncFileSystem)) return code;
    return real_.syncFileSystem(path);
}

std::unique_ptr<IWrittenFileSystem> FaultyFileSystem::holdForSync(const std::string& path) {
    class Held final : public IWrittenFileSystem {
    public:
        Held(FaultyFileSystem& fs, std::string path, std::unique_ptr<IWrittenFileSystem> real)
            : fs_(fs), path_(std::move(path)), real_(std::move(real)) {}
        int sync() override {
            fs_.synced.push_back(path_);
            if (const int code = fs_.check(FsOp::SyncFileSystem)) return code;
            // Where the real file system gave nothing to hold, the sync goes by the path instead.
            // It calls real_ directly, since going through the wrapper would note and count the
            // sync a second time.
            return real_ ? real_->sync() : fs_.real_.syncFileSystem(path_);
        }

    private:
        FaultyFileSystem& fs_;
        std::string path_;
        std::unique_ptr<IWrittenFileSystem> real_;
    };
    return std::make_unique<Held>(*this, path, real_.holdForSync(path));
}

std::unique_ptr<ITextFile> FaultyFileSystem::createTextFile(const std::string& path) {
    raise(check(FsOp::CreateTextFile));
    return std::make_unique<FaultyTextFile>(*this, real_.createTextFile(path));
}

std::unique_ptr<ITextFile> FaultyFileSystem::appendTextFile(const std::string& path) {
    raise(check(FsOp::AppendTextFile));
    return std::make_unique<FaultyTextFile>(*this, real_.appendTextFile(path));
}

IAheadFileSystem* FaultyFileSystem::copyAhead() {
    IAheadFileSystem* real = real_.copyAhead();
    if (!real) return nullptr;
    const std::lock_guard lock(mutex_);
    // Made at the first call and kept, so later calls give the same object, and the lock keeps two
    // threads from making two. The pointer remains owned by this file system. Where the real one
    // has no copy ahead, null is passed on.
    if (!ahead_) ahead_ = std::make_unique<FaultyAheadFileSystem>(*this, *real);
    return ahead_.get();
}

}  // namespace vu::test
