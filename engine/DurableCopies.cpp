/*
 * Gathers one directory per volume that received copies, then syncs each volume once when
 * makeDurable drains the list.
 */
#include "engine/DurableCopies.h"

#include "engine/DirectoryWalk.h"

namespace vu {

void DurableCopies::noteCopy(const std::string& TargetDir, const std::string& jobTargetRoot) {
    // Consecutive copies into one directory stop here, sparing an identity lookup per file.
    if (TargetDir == lastDirectory_) return;
    lastDirectory_ = TargetDir;
    if (!jobTargetRootNoted_) {
        jobTargetRootNoted_ = true;
        note(jobTargetRoot);
    }
    if (TargetDir != jobTargetRoot) note(TargetDir);
}

void DurableCopies::note(std::string targetRoot) {
    stripTrailingSeparator(targetRoot);
    targetRoot = systemDirectoryPath(targetRoot);
    const std::optional<FileIdentity> identity = fs_.directoryIdentity(targetRoot);
    if (!identity) return;
    // Targets /a and /a/b on one volume share a single entry; the first noted stays.
    for (const WrittenTarget& written : written_)
        if (written.volume == identity->volume) return;
    // Held from here on, so that the closing sync learns of every write there
    // that fails meanwhile.
    std::unique_ptr<IWrittenFileSystem> held = fs_.holdForSync(targetRoot);
    written_.push_back({identity->volume, std::move(targetRoot), std::move(held)});
}

void DurableCopies::makeDurable(const std::function<void(const std::string& root, int code)>& failed) {
    for (const WrittenTarget& written : written_) {
        const std::string& root = written.root;
        // With no held handle, the sync goes by path instead.
        if (const int code = written.held ? written.held->sync() : fs_.syncFileSystem(root); code != 0)
            failed(root, code);
    }
    // A throw from failed skips this, so the whole list stays, volumes already synced included.
    written_.clear();
}

}  // namespace vu
