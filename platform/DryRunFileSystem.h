// A file system for a run that only says what it would do: every look goes
// to the real one, nothing is created, copied, stamped or written. What the
// run would have made (target directories, copies, cleared archive
// attributes) is kept in memory and shown to the run's later looks, so that a
// file met twice, or a target that an earlier job of the run would have
// written, is decided as the real run would decide it.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/FileSystem.h"

namespace vu {

class DryRunFileSystem final : public IFileSystem {
public:
    explicit DryRunFileSystem(IFileSystem& real) : real_(real) {}

    // Data files are never written: creating one is refused (code 5).
    std::unique_ptr<IRecordFile> createRecordFile(const std::string& path) override;
    std::unique_ptr<IRecordFile> openRecordFile(const std::string& path) override {
        return real_.openRecordFile(path);
    }

    bool fileExists(const std::string& path) override;
    std::optional<FileStatus> fileStatus(const std::string& path) override;
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override;
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return real_.directoryIdentity(path);
    }
    std::string currentDirectory() override { return real_.currentDirectory(); }
    // A dry run holds its data directory as the run would, so that it is
    // refused while a run is going on there, as that run would be.
    std::unique_ptr<IDirectoryLock> lockDirectory(const std::string& path) override {
        return real_.lockDirectory(path);
    }

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override;
    std::unique_ptr<IDirectorySearch> findFirstWanted(const std::string& pathPattern, int filter,
                                                      IEntryPrefilter& prefilter) override;

    // Sources are opened, so that one that cannot be read says so, but never read.
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint = SourceHint::None) override;
    std::unique_ptr<ISourceDirectory> openSourceDirectory(const std::string& path) override;
    // Refused where the real one would refuse at once (an existing target
    // that is read-only or a directory); otherwise a content that goes
    // nowhere and, published, stands in memory as the copy.
    std::unique_ptr<IOutputFile> createForWriting(const std::string& path, Durability durability,
                                                  TargetHint hint = TargetHint::None) override;
    bool forceDirectories(const std::string& path) override;
    // An existing directory is looked at as it is; a missing one that could
    // be made (nothing but directories, no symbolic link below the root, in
    // the way) is made in memory only.
    std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root, const std::string& below,
                                                          bool create) override;
    // Kept in memory, for the later searches of the run; always succeeds.
    int setAttributes(const std::string& path, int32_t attr) override;

    // The protocol goes nowhere; one created stands as an empty file in memory.
    std::unique_ptr<ITextFile> createTextFile(const std::string& path) override;
    std::unique_ptr<ITextFile> appendTextFile(const std::string& path) override;

    int syncFileSystem(const std::string&) override { return 0; }
    // Nothing is copied ahead of a walk that copies nothing.
    IAheadFileSystem* copyAhead() override { return nullptr; }
    std::optional<std::string> missingTargetDrive(const std::string& path) override {
        return real_.missingTargetDrive(path);
    }

    // What the run would have made, by path.
    struct Made {
        std::set<std::string> directories;
        std::map<std::string, FileStatus> copies;
        std::map<std::string, int32_t> attributes;  // of sources whose archive attribute was cleared
    };
    const Made& made() const { return made_; }

private:
    class TargetDirectory;
    class OutputFile;
    class AttributeSearch;
    // A copy the run would have put at path now.
    void noteCopy(const std::string& path, int64_t size);
    std::optional<FileStatus> copyAt(const std::string& path) const;
    // The real refusals of a new content for path, at once.
    void refuseLikeTheRealOne(const std::string& path);

    IFileSystem& real_;
    Made made_;
};

}  // namespace vu
