// The commit of a decided file: its lines, the target directory, its name
// and the archive attribute of the source.
#include <optional>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "engine/CopyDecision.h"
#include "platform/Errors.h"

namespace vu {
namespace {

// From this size on a copy takes long enough for the window to show its line first.
constexpr int64_t kLongCopyBytes = 4 << 20;

}  // namespace

BackupEngine::AheadOutcome BackupEngine::publishCopyMadeAhead(ProducedCopy ahead, const CopyPlan& plan) {
    // Whatever stands in the way (a target that turned up read-only, a
    // directory that went or lies on another file system), the copy in turn
    // shows it with its lines and waits, and the unnamed file goes without a
    // trace.
    std::unique_ptr<IOutputFile> output;
    try {
        output = targetDir_.handle->adoptUnnamed(std::move(ahead.output), plan.Found.Name, plan.targetHint);
    } catch (const EInOutError&) {
        return AheadOutcome::NotTaken;
    }
    if (!output) return AheadOutcome::NotTaken;
    // Its worker has read it back; should it not have, a copy made ahead
    // that differs from its source fails as one made in its turn would.
    if (verify_ && !ahead.verified && !copyVerified(plan, *output)) return AheadOutcome::Failed;
    try {
        output->publish();
        return AheadOutcome::Published;
    } catch (const EInOutError&) {
        return AheadOutcome::NotTaken;
    }
}

void BackupEngine::CopyOneFile(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                               uint8_t Selection, uint8_t ClearArchiveBit, uint8_t ReplaceAutomatically) {
    JobRules rules;
    rules.ReplaceAutomatically = ReplaceAutomatically;
    rules.ClearArchiveBit = ClearArchiveBit;
    rules.Selection = Selection;
    copyOneFile(SourceDir, TargetDir, Found, rules);
}

void BackupEngine::copyOneFile(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                               const JobRules& job) {
    if (copyAhead_ && commitCopyNamedAhead(SourceDir, TargetDir, Found, job)) return;
    const std::optional<CopyPlan> plan = decideCopy(SourceDir, TargetDir, Found, job);
    std::optional<ProducedCopy> ahead =
        copyMadeAhead(SourceDir + kPathSeparator + Found.Name, plan ? &*plan : nullptr);
    if (plan) commitCopy(*plan, std::move(ahead));
}

void BackupEngine::commitCopy(const CopyPlan& plan, std::optional<ProducedCopy> ahead) {
    RunStatistics& statistics = state_.statistics;
    const TSearchRec& Found = plan.Found;
    ReportLine("  Quelldatei: " + plan.sourcePath());

    // Made only now, so that a job that copies nothing leaves no empty
    // directories. The files after the first of a directory take it as ready.
    // A copy named ahead stands in its directory already.
    const bool namedAhead = ahead && ahead->named;
    // Whatever ends the commit before its line (the protocol's error), a
    // copy named ahead does not stay unreported under its name.
    struct UnnameUnlessReported {
        INamedAhead* named;
        bool reported = false;
        ~UnnameUnlessReported() {
            if (named && !reported) named->unname();
        }
    } named{namedAhead ? ahead->named.get() : nullptr};
    const bool directoryTakenAsReady =
        namedAhead || (targetDir_.ready && targetDir_.handle && targetDir_.path == plan.TargetDir);
    if (namedAhead && copyAhead_) copyAhead_->claimDirectory(plan.TargetDir);
    if (!directoryTakenAsReady && !makeTargetDirectory(plan.TargetDir, &ahead)) return;

    const std::string targetPath = plan.targetPath();
    ReportLine("  Zieldatei:  " + targetPath);

    const AheadOutcome aheadOutcome = namedAhead ? AheadOutcome::Published
                                      : ahead    ? publishCopyMadeAhead(std::move(*ahead), plan)
                                                 : AheadOutcome::NotTaken;
    if (aheadOutcome == AheadOutcome::Failed) return;
    if (aheadOutcome == AheadOutcome::NotTaken) {
        if (Found.FullSize >= kLongCopyBytes) ui_.beforeBlockingStep();
        std::optional<ProducedCopy> copy = produceCopy(plan, directoryTakenAsReady);
        if (!copy) return;
        // Dropped when it fails: no trace, and an earlier copy stays.
        if (verify_ && !copyVerified(plan, *copy->output)) return;

        // The source closes after the copy stands under its name: a failure of
        // its close still counts as a failed copy, which keeps the archive
        // attribute, so that the next run copies it again.
        try {
            copy->output->publish();
            if (copy->source) copy->source->close();
        } catch (const EInOutError&) {
            copy->output.reset();
            reportCopyFailed(targetPath);
            return;
        }
    }

    if (dryRun_)
        ReportLine(plan.Exists ? "    ...Quelldatei würde kopiert, ...Zieldatei würde ersetzt."
                               : "    ...Quelldatei würde kopiert.");
    else
        ReportLine(plan.Exists ? "    ...Quelldatei kopiert, ...Zieldatei ersetzt." : "    ...Quelldatei kopiert.");
    named.reported = true;
    ++statistics.copied;
    statistics.bytesCopied += static_cast<uint64_t>(Found.FullSize);
    // Every file system that copies reach is written to its device before the
    // run ends: the job's target root first, and another file system mounted
    // below it too.
    durableCopies_.noteCopy(plan.TargetDir, jobTargetRoot_);

    // Attr is the value the walk's search saw; only the two plain values are
    // cleared, and 33 keeps the file read-only.
    if (plan.ClearArchiveBit && hasPlainArchiveValue(Found.Attr)) {
        if (fs_.setAttributes(plan.sourcePath(), attributesWithArchiveCleared(Found.Attr)) == 0) {
            ReportLine(dryRun_ ? "    ...Quelldatei: Archivbit würde gesetzt." : "    ...Quelldatei: Archivbit gesetzt.");
        } else {
            ReportLine("    ...Quelldatei: Archivbit-Fehler! #####");
            ++statistics.failed;
        }
    }

    // The one point of a run at which the progress window's cancel button is served.
    ui_.processPendingEvents();
}

}  // namespace vu
