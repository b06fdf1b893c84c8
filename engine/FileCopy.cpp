// Producing a copy in turn: the source opened and the target created with
// their attempts and waits, the content, the verified run's look at it.
#include <optional>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "engine/CopyDecision.h"
#include "platform/Errors.h"

namespace vu {
namespace {

constexpr int kOpenAttempts = 5;

// Tries open up to five times (or the attempts left), waiting one second
// after every failure (the last one too, so a file that never opens costs
// five seconds). Nothing when every attempt failed.
template <class Open>
auto openWithRetries(BackupEngine& engine, Open open, int attempts = kOpenAttempts) -> decltype(open()) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            return open();
        } catch (const EInOutError&) {
        }
        engine.WaitSeconds(1);
    }
    return nullptr;
}

}  // namespace

bool BackupEngine::copyVerified(const CopyPlan& plan, IOutputFile& output) {
    // The source is read anew from its beginning; the copy from its device.
    std::string failure;
    try {
        const std::unique_ptr<IInputFile> source = openSource(plan, sourceHintOf(plan.Found));
        if (output.contentOnDeviceEquals(*source)) return true;
        failure = "Kopie weicht von der Quelldatei ab";
    } catch (const EInOutError& error) {
        failure = "Lesefehler (" + ioErrorText(error.code()) + ")";
    }
    const std::string targetPath = plan.targetPath();
    ui_.dialogs().showMessage({.text = "Datei <" + targetPath + "> Prüfung fehlgeschlagen: " + failure + " !!!",
                               .type = DialogType::Error,
                               .buttons = mbOK,
                               .topic = DialogTopic::CopyFailed,
                               .subject = targetPath});
    ReportLine("    ### Prüfung fehlgeschlagen: " + failure + " !!!");
    ++state_.statistics.failed;
    return false;
}

void produceContent(IInputFile& source, IOutputFile& output) {
    output.copyFrom(source);
    output.finish();
}

void BackupEngine::reportCopyFailed(const std::string& targetPath) {
    ui_.dialogs().showMessage({.text = "Datei <" + targetPath + "> Kopierbefehl fehlgeschlagen !!!",
                               .type = DialogType::Error,
                               .buttons = mbOK,
                               .topic = DialogTopic::CopyFailed,
                               .subject = targetPath});
    ReportLine("    ###Kopierbefehl fehlgeschlagen !!!.");
    ++state_.statistics.failed;
}

std::optional<ProducedCopy> BackupEngine::produceCopy(const CopyPlan& plan, bool directoryTakenAsReady) {
    RunStatistics& statistics = state_.statistics;
    const TSearchRec& Found = plan.Found;

    const SourceHint sourceHint = sourceHintOf(Found);
    ProducedCopy copy;
    copy.source = openWithRetries(*this, [&] { return openSource(plan, sourceHint); });
    if (!copy.source) {
        ReportLine("    ### Zugriff auf die Quelldatei nicht möglich! Operation übersprungen.");
        ++statistics.failed;
        return std::nullopt;
    }

    // On every early return from here on, the source closes by its
    // destructor, and an output file dropped before it is published leaves an
    // existing target as it was and no temporary behind.
    const FilePermissions permissions = copy.source->permissions();
    const auto create = [&] {
        try {
            return targetDir_.handle->createForWriting(Found.Name, plan.targetHint, permissions);
        } catch (const EInOutError& error) {
            // No inode or space left while copies ahead hold some: without
            // them, at once, and the rest of the job in turn.
            if (error.code() != ioDiskFull || !dropCopiesAhead()) throw;
            return targetDir_.handle->createForWriting(Found.Name, plan.targetHint, permissions);
        }
    };
    int attempts = kOpenAttempts;
    if (directoryTakenAsReady) {
        // A directory taken as ready may have gone since the last file. Then
        // it is made now, as it would have been before the source was opened,
        // and the attempts begin only after that; when it is still there, this
        // was the first attempt.
        try {
            copy.output = create();
        } catch (const EInOutError&) {
            if (targetDir_.handle->stillExists()) {
                WaitSeconds(1);
                --attempts;
            } else if (!makeTargetDirectory(plan.TargetDir)) {
                return std::nullopt;
            }
        }
    }
    if (!copy.output) copy.output = openWithRetries(*this, create, attempts);
    if (!copy.output) {
        ReportLine("    ### Zugriff auf die Zieldatei nicht möglich! Operation übersprungen.");
        ++statistics.failed;
        return std::nullopt;
    }

    try {
        produceContent(*copy.source, *copy.output);
    } catch (const EInOutError& error) {
        copy.output.reset();
        if (!(error.code() == ioDiskFull && retryWithoutCopiesAhead(plan, sourceHint, permissions, copy))) {
            reportCopyFailed(plan.targetPath());
            return std::nullopt;
        }
    }
    return copy;
}

bool BackupEngine::retryWithoutCopiesAhead(const CopyPlan& plan, SourceHint sourceHint, FilePermissions permissions,
                                           ProducedCopy& copy) {
    // The copies held ahead take space on the target's file system that the
    // run in turn would still have: a copy that found it full is tried once
    // more without them, and the rest of the job is copied in turn.
    if (!copyAhead_) return false;
    endCopyAhead();
    try {
        copy.source = openSource(plan, sourceHint);
        copy.output = targetDir_.handle->createForWriting(plan.Found.Name, plan.targetHint, permissions);
        produceContent(*copy.source, *copy.output);
        return true;
    } catch (const EInOutError&) {
        copy.output.reset();
        return false;
    }
}
}  // namespace vu
