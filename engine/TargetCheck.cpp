// The directories of the copy: the target and source directories kept open
// from file to file, and the look at each file's target.
#include <optional>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "engine/CopyDecision.h"
#include "engine/DirectoryWalk.h"
#include "platform/Errors.h"

namespace vu {

IEntryPrefilter* BackupEngine::beginFilePass(const std::string& SourceDir, const std::string& TargetDir,
                                            uint8_t Selection) {
    checkedAhead_.valid = false;
    ITargetDirectory* const dir = lookAtTargetDirectory(TargetDir);
    targetDir_.noTargetsThisPass = !dir;
    // Once in each target directory the walk visits, what killed runs left
    // there goes, also where its source is gone and nothing is copied anew.
    // The look-ahead does so off this thread where it has been there first.
    bool sweep = false;
    if (dir && inWalk_ && !targetDir_.swept) {
        targetDir_.swept = true;
        sweep = !(copyAhead_ && copyAhead_->leaveSweepAhead(TargetDir));
    }
    // The rules that compare with the target look at every target of the
    // pass; where threads copy ahead, others look them up (and sweep) while
    // this one looks at the sources.
    if (dir && selectionLooksAtTarget(Selection) && lookUpsAhead()) dir->lookUpNamesAhead(sweep);
    else if (sweep) dir->removeStaleTemporaries();
    // The rules that look at the archive attribute, and "every file", need
    // the whole attribute value of every file.
    if (selectionNeedsAttributes(Selection)) return nullptr;
    prefilter_.SourceDir = SourceDir;
    prefilter_.TargetDir = TargetDir;
    prefilter_.Selection = Selection;
    return &prefilter_;
}

bool BackupEngine::lookUpsAhead() const { return copyAhead_ && copyAhead_->started(); }

std::optional<FileStatus> BackupEngine::checkTarget(const std::string& TargetDir, const std::string& name) {
    if (checkedAhead_.valid && checkedAhead_.name == name && checkedAhead_.TargetDir == TargetDir) {
        checkedAhead_.valid = false;
        return checkedAhead_.status;
    }
    checkedAhead_.valid = false;
    ITargetDirectory* const dir = lookAtTargetDirectory(TargetDir);
    if (!dir) return std::nullopt;
    // A directory made by this pass holds only what the pass put there, so
    // long as no two names can mean one file in it.
    if (targetDir_.noTargetsThisPass) {
        if (dir->namesAreExact()) return std::nullopt;
        targetDir_.noTargetsThisPass = false;
    }
    return dir->fileTimeAndSize(name);
}

std::pair<std::string, std::string> BackupEngine::targetRootAndBelow(const std::string& TargetDir) const {
    // Every directory of a walk lies below the job's target root; a copy
    // from outside a walk has no root but its own.
    if (!inWalk_) return {TargetDir, std::string()};
    return vu::targetRootAndBelow(jobTargetRoot_, TargetDir);
}

ITargetDirectory* BackupEngine::lookAtTargetDirectory(const std::string& TargetDir) {
    if (!targetDir_.looked || targetDir_.path != TargetDir) {
        const auto [root, below] = targetRootAndBelow(TargetDir);
        targetDir_.handle = fs_.openTargetDirectory(root, below, false);
        targetDir_.path = TargetDir;
        targetDir_.looked = true;
        targetDir_.ready = false;
        targetDir_.noTargetsThisPass = false;
        targetDir_.swept = false;
    }
    return targetDir_.handle.get();
}

bool BackupEngine::makeTargetDirectory(const std::string& TargetDir, std::optional<ProducedCopy>* ahead) {
    const auto [root, below] = targetRootAndBelow(TargetDir);
    targetDir_.handle = fs_.openTargetDirectory(root, below, true);
    // The copies held ahead take inodes and space of the target's file system
    // that the run in turn would still have: without them, the file's own
    // included, the directory is tried once more, and the rest of the job is
    // copied in turn.
    if (!targetDir_.handle && dropCopiesAhead(ahead)) targetDir_.handle = fs_.openTargetDirectory(root, below, true);
    targetDir_.path = TargetDir;
    targetDir_.looked = true;
    targetDir_.ready = targetDir_.handle != nullptr;
    if (targetDir_.ready) {
        // The directories made ahead on its way stay, whatever becomes of
        // the copies ahead.
        if (copyAhead_) copyAhead_->claimDirectory(TargetDir);
        return true;
    }
    // A symbolic link below the target root counts as a directory that
    // cannot be made: a copy is never written through one.
    ReportLine("   #### Zielverzeichnis konnte nicht angelegt werden !!!");
    ++state_.statistics.failed;
    return false;
}

std::unique_ptr<IInputFile> BackupEngine::openSource(const CopyPlan& plan, SourceHint hint) {
    // Inside a walk the files of one directory are opened from it; a
    // directory that cannot be opened leaves each file to its own path, and
    // so to the failure lines of today.
    if (inWalk_ && plan.Found.Name.find(kPathSeparator) == std::string::npos) {
        if (!sourceDir_.handle || sourceDir_.path != plan.SourceDir) {
            sourceDir_.path = plan.SourceDir;
            sourceDir_.handle = fs_.openSourceDirectory(plan.SourceDir);
        }
        if (sourceDir_.handle) return sourceDir_.handle->openForReading(plan.Found.Name, hint);
    }
    return fs_.openForReading(plan.sourcePath(), hint);
}

}  // namespace vu
