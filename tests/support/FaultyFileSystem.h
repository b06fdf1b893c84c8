// A file-system layer for tests that passes every call on to a real one and
// makes chosen calls fail, so that every failure path is reachable also when
// the tests run as root. The copy ahead calls it from worker threads, so
// counting and arming are guarded by a lock.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/ForwardingFileSystem.h"

namespace vu::test {

// The kinds of operation that can be made to fail.
enum class FsOp {
    CreateRecordFile, OpenRecordFile, RecordRead, RecordWrite, RecordClose, RecordSize,
    OpenForReading, Read, InputClose,
    // OutputFinish: completing an output file's content; OutputClose: giving
    // it its name. CreateForWriting and ForceDirectories count the target
    // directory's creations too (ForceDirectories: opening one with create).
    CreateForWriting, Write, ShortWrite, OutputFinish, OutputClose,
    ForceDirectories, SetAttributes,
    CreateTextFile, AppendTextFile, TextWrite, TextClose,
    SyncFileSystem,
    // The copy ahead: a worker's open, read, unnamed file, write and finish,
    // and the commit that gives the unnamed file its name.
    WorkerOpen, WorkerRead, WorkerCreate, WorkerWrite, WorkerClose, Publish,
    // Reading a copy back from its device, in a verified run.
    VerifyRead,
};

class FaultyFileSystem final : public ForwardingFileSystem {
public:
    explicit FaultyFileSystem(IFileSystem& real) : ForwardingFileSystem(real) {}

    // Makes the nth call (1-based, counted from now) of op fail with code;
    // every later call of op fails too when sticky is set. ShortWrite makes a
    // write accept fewer bytes than given without an error.
    void failAt(FsOp op, int nth, int code = 5, bool sticky = false);
    void clear();
    int count(FsOp op) const;

    // Used by the wrapped files: counts the call, and gives the code to fail
    // with or 0.
    int check(FsOp op);
    // True when a fault is set for op.
    bool armed(FsOp op) const;

    std::unique_ptr<IRecordFile> createRecordFile(const std::string& path) override;
    std::unique_ptr<IRecordFile> openRecordFile(const std::string& path) override;
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint = SourceHint::None) override;
    std::unique_ptr<IOutputFile> createForWriting(const std::string& path, Durability durability,
                                                  TargetHint hint = TargetHint::None) override;
    bool forceDirectories(const std::string& path) override;
    std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root, const std::string& below,
                                                          bool create) override;
    int setAttributes(const std::string& path, int32_t attr) override;
    std::unique_ptr<ITextFile> createTextFile(const std::string& path) override;
    std::unique_ptr<ITextFile> appendTextFile(const std::string& path) override;
    int syncFileSystem(const std::string& path) override;
    // Its syncs count and fail as syncFileSystem does.
    std::unique_ptr<IWrittenFileSystem> holdForSync(const std::string& path) override;
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override;
    IAheadFileSystem* copyAhead() override;

    // Every copy of a source of this name, in turn or ahead, reaches its
    // file with its first byte changed, as a faulty disk or cable would
    // change it; the source itself reads as it is.
    std::string corruptedName;

    // The paths whose file systems were synced, in order.
    std::vector<std::string> synced;
    // Directories that lie on a device of their own, as if a file system
    // were mounted there (and below them).
    std::vector<std::string> mountPoints;

    // Target directories fold letter case, as on a FAT stick: a name finds
    // the file of that name in any case, a new file of such a name replaces
    // it, the directory says that its names are not exact, and no unnamed
    // file is to be had. Set before a run, not during one.
    bool foldCase = false;

    // The files open through this layer (record, input, output and text
    // files, from their open until they are dropped, closed or not): a test
    // bed that ends with one still open has found a file left open. And the
    // target directories open: a run that ends with one open holds its disk.
    std::atomic<int> filesOpen{0};
    std::atomic<int> targetDirectoriesOpen{0};

private:
    struct Fault {
        int nth;
        int code;
        bool sticky;
    };
    mutable std::mutex mutex_;
    std::map<FsOp, Fault> faults_;
    std::map<FsOp, int> counts_;
    std::unique_ptr<IAheadFileSystem> ahead_;
};

}  // namespace vu::test
