// The run's side of the copy ahead: started for a job's walk, its copies
// taken in walk order, dropped when the target needs their room.
#include <optional>
#include <system_error>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "engine/CopyDecision.h"
#include "platform/Errors.h"

namespace vu {

std::unique_ptr<CopyAhead> BackupEngine::startCopyAhead(const JobRules& job) {
    const unsigned workers = copyWorkers();
    IAheadFileSystem* ahead = workers > 0 ? fs_.copyAhead() : nullptr;
    if (!ahead) return nullptr;
    try {
        return std::make_unique<CopyAhead>(*ahead, job, verify_, workers, state_.BackupRunning);
    } catch (const std::system_error&) {
        // No threads to be had: every file is copied in turn.
        return nullptr;
    }
}

std::optional<ProducedCopy> BackupEngine::copyMadeAhead(const std::string& sourcePath, const CopyPlan* plan) {
    if (!copyAhead_) return std::nullopt;
    std::optional<AheadCopy> copy = copyAhead_->take(sourcePath, plan != nullptr);
    if (!copy) return std::nullopt;
    // None is named once its file's decision has begun; should one be, its
    // name goes and the file is copied in turn.
    if (copy->named) {
        copy->named->unname();
        return std::nullopt;
    }
    // Only a copy of the source as it stands now is taken. The walk's search
    // has just looked at it, unless a question was answered since; the copy
    // ahead itself holds only content that did not change while it was read.
    const ContentIdentity& seen = plan->Found.Identity;
    if (!plan->asked && seen.known()) {
        if (seen != copy->source) return std::nullopt;
    } else if (fs_.copyAhead()->contentIdentity(sourcePath) != copy->source) {
        return std::nullopt;
    }
    return ProducedCopy{nullptr, std::move(copy->file), copy->verified, nullptr};
}

bool BackupEngine::commitCopyNamedAhead(const std::string& SourceDir, const std::string& TargetDir,
                                        const TSearchRec& Found, const JobRules& job) {
    std::optional<AheadCopy> copy = copyAhead_->takeNamed(SourceDir + kPathSeparator + Found.Name);
    if (!copy) return false;
    // No target stood there when the copy took its name: the question is
    // never asked, and the line is that of a new file.
    if (!isSelected(job.Selection, Found, std::nullopt)) {
        copy->named->unname();
        return true;
    }
    const CopyPlan plan{SourceDir, TargetDir, Found, job.ClearArchiveBit, false, TargetHint::NothingFound, false};
    // Written since its copy was made, the source is copied as it is now,
    // in place of the copy, as a new file still.
    const ContentIdentity& seen = Found.Identity;
    if (seen.known() ? seen != copy->source
                     : fs_.copyAhead()->contentIdentity(plan.sourcePath()) != copy->source) {
        copy->named->unname();
        commitCopy(plan);
        return true;
    }
    commitCopy(plan, ProducedCopy{nullptr, nullptr, copy->verified, std::move(copy->named)});
    return true;
}

bool BackupEngine::dropCopiesAhead(std::optional<ProducedCopy>* ahead) {
    const bool held = copyAhead_ || (ahead && *ahead);
    if (ahead) ahead->reset();
    endCopyAhead();
    return held;
}

void BackupEngine::endCopyAhead() noexcept {
    if (!copyAhead_) return;
    try {
        // The directories the walk left to the look-ahead and it never came
        // to are swept here.
        for (const std::string& dir : copyAhead_->endAndLeaveUnswept()) {
            const auto [root, below] = targetRootAndBelow(dir);
            if (const auto handle = fs_.openTargetDirectory(root, below, false)) handle->removeStaleTemporaries();
        }
    } catch (...) {
        // No memory for the list: those temporaries wait for the next run.
    }
    copyAhead_.reset();
}

}  // namespace vu
