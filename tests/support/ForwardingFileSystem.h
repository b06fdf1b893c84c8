// A file-system layer for tests that passes every call on to a real one; test
// doubles derive from it and override only the calls they change.
#pragma once

#include "platform/FileSystem.h"

namespace vu::test {

// Hands each call below, with its arguments unchanged, to the real file system given at
// construction, and returns the result as it came. The layer keeps no state but that reference. A
// derived double replaces single methods and reaches the real one through real_ or through the
// method here. Objects that come back are the real file system's own, so calls on them do not pass
// through this layer again; a double that wants to change them has to wrap them.
class ForwardingFileSystem : public IFileSystem {
public:
    // Keeps a reference and takes no ownership: the real file system must outlive this layer.
    explicit ForwardingFileSystem(IFileSystem& real) : real_(real) {}

    std::unique_ptr<IRecordFile> createRecordFile(const std::string& path) override {
        return real_.createRecordFile(path);
    }
    std::unique_ptr<IRecordFile> openRecordFile(const std::string& path) override {
        return real_.openRecordFile(path);
    }
    bool fileExists(const std::string& path) override { return real_.fileExists(path); }
    std::optional<FileStatus> fileStatus(const std::string& path) override { return real_.fileStatus(path); }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override {
        return real_.fileTimeAndSize(path);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return real_.directoryIdentity(path);
    }
    std::string currentDirectory() override { return real_.currentDirectory(); }
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return real_.findFirst(pathPattern, filter);
    }
    // hint has no default here. Default arguments follow the static type of the call, so a call
    // through this class must give it.
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        return real_.openForReading(path, hint);
    }
    std::unique_ptr<IOutputFile> createForWriting(const std::string& path, Durability durability,
                                                  TargetHint hint) override {
        return real_.createForWriting(path, durability, hint);
    }
    bool forceDirectories(const std::string& path) override { return real_.forceDirectories(path); }
    std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root, const std::string& below,
                                                          bool create) override {
        return real_.openTargetDirectory(root, below, create);
    }
    int setAttributes(const std::string& path, int32_t attr) override { return real_.setAttributes(path, attr); }
    std::unique_ptr<ITextFile> createTextFile(const std::string& path) override {
        return real_.createTextFile(path);
    }
    std::unique_ptr<ITextFile> appendTextFile(const std::string& path) override {
        return real_.appendTextFile(path);
    }
    std::unique_ptr<IDirectoryLock> lockDirectory(const std::string& path) override {
        return real_.lockDirectory(path);
    }
    int syncFileSystem(const std::string& path) override { return real_.syncFileSystem(path); }
    // The object handed back knows nothing of this layer: a double that overrides syncFileSystem
    // alone does not change the syncs made through it.
    std::unique_ptr<IWrittenFileSystem> holdForSync(const std::string& path) override {
        return real_.holdForSync(path);
    }
    // Work done through this pointer goes past a derived class's overrides, unless it overrides
    // this method too.
    IAheadFileSystem* copyAhead() override { return real_.copyAhead(); }
    std::optional<std::string> missingTargetDrive(const std::string& path) override {
        return real_.missingTargetDrive(path);
    }

protected:
    IFileSystem& real_;
};

}  // namespace vu::test
