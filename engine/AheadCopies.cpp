// The run's side of the copy ahead: started for a job's walk, its copies
// taken in walk order, dropped when the target needs their room.
#include <optional>
#include <system_error>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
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
    // Only a copy of the source as it stands now is taken. The walk's search
    // has just looked at it, unless a question was answered since; the copy
    // ahead itself holds only content that did not change while it was read.
    const ContentIdentity& seen = plan->Found.Identity;
    if (!plan->asked && seen.known()) {
        if (seen != copy->source) return std::nullopt;
    } else if (fs_.copyAhead()->contentIdentity(sourcePath) != copy->source) {
        return std::nullopt;
    }
    return ProducedCopy{nullptr, std::move(copy->file), copy->verified};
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
