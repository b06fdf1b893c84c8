// The file system of a POSIX host, with the program's Windows-born meaning of
// attributes, searches and the read-only rule laid over it.
#pragma once

#include <memory>

#include "platform/Drives.h"
#include "platform/FileSystem.h"

namespace vu {

namespace posix {
class BackgroundWriteback;
class NameLookupThreads;
// The tables of this host: /etc/fstab and the kernel's mount table.
MountTables systemMountTables();
}  // namespace posix

// It owns the thread that writes the copies made in turn out to their
// devices while a run goes on (PosixWriteback.h): started by the first such
// copy, stopped and joined when the file system is destroyed. The files,
// directories and holds it gives out are to be dropped before it.
class PosixFileSystem final : public IFileSystem {
public:
    PosixFileSystem();
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    std::unique_ptr<IRecordFile> createRecordFile(const std::string& path) override;
    std::unique_ptr<IRecordFile> openRecordFile(const std::string& path) override;

    bool fileExists(const std::string& path) override;
    std::optional<FileStatus> fileStatus(const std::string& path) override;
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override;
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override;
    std::string currentDirectory() override;

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override;
    std::unique_ptr<IDirectorySearch> findFirstWanted(const std::string& pathPattern, int filter,
                                                      IEntryPrefilter& prefilter) override;

    // Without a hint the entry's status is checked by name before the open; with one, the open
    // descriptor is checked instead. Anything but a regular file gives ioAccessDenied.
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint = SourceHint::None) override;
    // Null, not an exception, when the directory cannot be opened; an empty path means the root
    // directory.
    std::unique_ptr<ISourceDirectory> openSourceDirectory(const std::string& path) override;
    // Call finish() and then publish() on the result: until then nothing stands under path, and
    // dropping it discards the content.
    std::unique_ptr<IOutputFile> createForWriting(const std::string& path, Durability durability,
                                                  TargetHint hint = TargetHint::None) override;
    bool forceDirectories(const std::string& path) override;
    // A symbolic link is followed in root but refused in below. Null when either cannot be opened
    // or the joined path is too long: 4000 bytes of root and 95 of below make 4096 with the
    // separator, which reaches Linux's PATH_MAX.
    std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root, const std::string& below,
                                                          bool create) override;
    int setAttributes(const std::string& path, int32_t attr) override;

    std::unique_ptr<ITextFile> createTextFile(const std::string& path) override;
    std::unique_ptr<ITextFile> appendTextFile(const std::string& path) override;

    std::unique_ptr<IDirectoryLock> lockDirectory(const std::string& path) override;

    int syncFileSystem(const std::string& path) override;
    std::unique_ptr<IWrittenFileSystem> holdForSync(const std::string& path) override;
    IAheadFileSystem* copyAhead() override;

    std::optional<std::string> missingTargetDrive(const std::string& path) override;
    // Where the drive check reads the file-system table and the mount
    // table; a test gives tables of its own.
    MountTables mountTables = posix::systemMountTables();

    // The background sync of the copies, for those named ahead; nothing on
    // a single processor.
    posix::BackgroundWriteback* copiesWriteback() const { return writeback_.get(); }

private:
    // Nothing on a single processor: the copies wait for the closing sync.
    const std::unique_ptr<posix::BackgroundWriteback> writeback_;
    // The calls of the copy ahead, on this file system.
    const std::unique_ptr<IAheadFileSystem> ahead_;
    // Look up the entries of a source directory, and the names of a target
    // directory, ahead of a pass over them.
    std::shared_ptr<posix::NameLookupThreads> sourceLookups_;
    std::shared_ptr<posix::NameLookupThreads> nameLookups_;
};

namespace posix {
// The calls of the copy ahead by fs, which outlives them.
std::unique_ptr<IAheadFileSystem> aheadFileSystemOf(PosixFileSystem& fs);
}  // namespace posix

}  // namespace vu
