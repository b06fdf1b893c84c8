// The file system of Windows, through the wide-character calls, with the
// program's names in the ANSI code page.
#pragma once

#include "platform/Drives.h"
#include "platform/FileSystem.h"

namespace vu {

// Maps file operations onto Windows calls and hands open files and locks out as objects that own
// their handles. Output goes to a temporary and takes its target's name only when published. The
// copy-ahead object calls back into this one, so it must not outlive it.
class Win32FileSystem final : public IFileSystem {
public:
    Win32FileSystem();
    ~Win32FileSystem() override;

    // Opens first and cuts to length zero afterwards, so a refused open leaves the old content
    // untouched.
    std::unique_ptr<IRecordFile> createRecordFile(const std::string& path) override;
    std::unique_ptr<IRecordFile> openRecordFile(const std::string& path) override;

    bool fileExists(const std::string& path) override;
    std::optional<FileStatus> fileStatus(const std::string& path) override;
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override;
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override;
    std::string currentDirectory() override;

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override;

    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint = SourceHint::None) override;
    std::unique_ptr<IOutputFile> createForWriting(const std::string& path, Durability durability,
                                                  TargetHint hint = TargetHint::None) override;
    // Recurses to the parent before making the directory itself; a file standing under the name
    // gives false.
    bool forceDirectories(const std::string& path) override;
    // The root may be a link, but a reparse point, "." or ".." in below gives null.
    std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root, const std::string& below,
                                                          bool create) override;
    // Only read-only, hidden, system and archive pass: 17 (directory and read-only) is set as 1.
    // Returns 0 or an error code.
    int setAttributes(const std::string& path, int32_t attr) override;

    std::unique_ptr<ITextFile> createTextFile(const std::string& path) override;
    std::unique_ptr<ITextFile> appendTextFile(const std::string& path) override;

    // Throws ioAccessDenied while another holder has the same directory, whatever path named it.
    std::unique_ptr<IDirectoryLock> lockDirectory(const std::string& path) override;

    // 0 doesn't prove a flush: a volume that can't be opened also gives 0.
    int syncFileSystem(const std::string& path) override;
    IAheadFileSystem* copyAhead() override { return ahead_.get(); }

    std::optional<std::string> missingTargetDrive(const std::string& path) override;
    // Unread on Windows, where the system itself tells which drives there are.
    MountTables mountTables;

private:
    std::unique_ptr<IAheadFileSystem> ahead_;
};

}  // namespace vu
