// The copy of one file found by the walk: selection, the overwrite question,
// the copy itself and the archive attribute of the source.
#include <optional>
#include <system_error>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "platform/Errors.h"

namespace vu {
namespace {

constexpr int kOpenAttempts = 5;
// From this size on a copy takes long enough for the window to show its line first.
constexpr int64_t kLongCopyBytes = 4 << 20;

constexpr int32_t kArchiveOnly = faArchive;
constexpr int32_t kArchiveReadOnly = faArchive | faReadOnly;

// The job's selection rule. target is the existing target's status, or
// nothing when no target file exists.
bool isSelected(uint8_t Selection, const TSearchRec& Found, const std::optional<FileStatus>& target) {
    switch (Selection) {
    case selAll: return true;
    // Exact values: archive together with any further bit is not selected.
    case selArchiveBit: return Found.Attr == kArchiveOnly || Found.Attr == kArchiveReadOnly;
    // Both times are packed values, compared as the signed numbers they are.
    case selNewer: return !target || Found.Time > target->Time;
    // The full lengths, so that files of 2 GiB and more compare correctly.
    case selLarger: return !target || Found.FullSize > target->Size;
    default: return false;
    }
}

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

bool selectedForCopy(uint8_t Selection, const TSearchRec& Found, const std::optional<FileStatus>& target) {
    return isSelected(Selection, Found, target);
}

std::unique_ptr<CopyAhead> BackupEngine::startCopyAhead(const std::string& SourceDir, const std::string& TargetDir,
                                                         const std::string& FileTypes, uint8_t IncludeSubdirs,
                                                         uint8_t Selection) {
    const unsigned workers = copyWorkers();
    IAheadFileSystem* ahead = workers > 0 ? fs_.copyAhead() : nullptr;
    if (!ahead) return nullptr;
    try {
        return std::make_unique<CopyAhead>(
            *ahead, AheadJob{SourceDir, TargetDir, FileTypes, IncludeSubdirs, Selection, verify_}, workers,
            state_.BackupRunning);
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
                                        const TSearchRec& Found, uint8_t Selection, uint8_t ClearArchiveBit) {
    std::optional<AheadCopy> copy = copyAhead_->takeNamed(SourceDir + kPathSeparator + Found.Name);
    if (!copy) return false;
    // No target stood there when the copy took its name: the question is
    // never asked, and the line is that of a new file.
    if (!isSelected(Selection, Found, std::nullopt)) {
        copy->named->unname();
        return true;
    }
    const CopyPlan plan{SourceDir, TargetDir, Found, ClearArchiveBit, false, TargetHint::NothingFound, false};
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

bool BackupEngine::copyVerified(const CopyPlan& plan, IOutputFile& output) {
    // The source is read anew from its beginning; the copy from its device.
    std::string failure;
    try {
        const SourceHint hint = (plan.Found.Attr & (faSysFile | faDirectory | faVolumeId)) ? SourceHint::None
                                                                                          : SourceHint::ListedAsFile;
        const std::unique_ptr<IInputFile> source = openSource(plan, hint);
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

bool BackupEngine::SelectionPrefilter::wanted(const TSearchRec& entry) {
    if (Selection != selNewer && Selection != selLarger) return false;
    // A copy named ahead stood for no target, which both rules select.
    if (engine_.copyAhead_ && engine_.copyAhead_->mayBeNamed(SourceDir + kPathSeparator + entry.Name)) return true;
    std::optional<FileStatus> target = engine_.checkTarget(TargetDir, entry.Name);
    engine_.checkedAhead_ = {true, TargetDir, entry.Name, target};
    if (target && (target->Attr & faDirectory)) target.reset();
    return isSelected(Selection, entry, target);
}

std::unique_ptr<IDirectorySearch> BackupEngine::beginFilePass(const std::string& SourceDir,
                                                              const std::string& TargetDir,
                                                              std::string_view pattern, uint8_t Selection) {
    checkedAhead_.valid = false;
    ITargetDirectory* const dir = lookAtTargetDirectory(TargetDir);
    targetDir_.noTargetsThisPass = !dir;
    // Once in each target directory the walk visits, what killed runs left
    // there goes, also where its source is gone and nothing is copied anew.
    // The look-ahead does so off this thread where it has been there first.
    if (dir && walkDepth_ > 0 && !targetDir_.swept) {
        targetDir_.swept = true;
        if (!(copyAhead_ && copyAhead_->leaveSweepAhead(TargetDir))) dir->removeStaleTemporaries();
    }
    const std::string pathPattern = SourceDir + kPathSeparator + std::string(pattern);
    // The rules that look at the archive attribute, and "every file", need
    // the whole attribute value of every file.
    if (Selection == selAll || Selection == selArchiveBit) return fs_.findFirst(pathPattern, kFilterFiles);
    prefilter_.SourceDir = SourceDir;
    prefilter_.TargetDir = TargetDir;
    prefilter_.Selection = Selection;
    return fs_.findFirstWanted(pathPattern, kFilterFiles, prefilter_);
}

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

void BackupEngine::produceContent(IInputFile& source, IOutputFile& output) {
    output.copyFrom(source);
    output.finish();
}

std::pair<std::string, std::string> BackupEngine::targetRootAndBelow(const std::string& TargetDir) const {
    // Every directory of a walk lies below the job's target root, joined by
    // the separator; a copy from outside a walk has no root but its own.
    const std::string& root = jobTargetRoot_;
    if (walkDepth_ > 0 && TargetDir.size() > root.size() + 1 && TargetDir.compare(0, root.size(), root) == 0 &&
        TargetDir[root.size()] == kPathSeparator)
        return {root, TargetDir.substr(root.size() + 1)};
    return {TargetDir, std::string()};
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
    if (walkDepth_ > 0 && plan.Found.Name.find(kPathSeparator) == std::string::npos) {
        if (!sourceDir_.handle || sourceDir_.path != plan.SourceDir) {
            sourceDir_.path = plan.SourceDir;
            sourceDir_.handle = fs_.openSourceDirectory(plan.SourceDir);
        }
        if (sourceDir_.handle) return sourceDir_.handle->openForReading(plan.Found.Name, hint);
    }
    return fs_.openForReading(plan.sourcePath(), hint);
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

void BackupEngine::CopyOneFile(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                               uint8_t Selection, uint8_t ClearArchiveBit, uint8_t ReplaceAutomatically) {
    if (copyAhead_ && commitCopyNamedAhead(SourceDir, TargetDir, Found, Selection, ClearArchiveBit)) return;
    const std::optional<CopyPlan> plan =
        decideCopy(SourceDir, TargetDir, Found, Selection, ClearArchiveBit, ReplaceAutomatically);
    std::optional<ProducedCopy> ahead =
        copyMadeAhead(SourceDir + kPathSeparator + Found.Name, plan ? &*plan : nullptr);
    if (plan) commitCopy(*plan, std::move(ahead));
}

std::optional<CopyPlan> BackupEngine::decideCopy(const std::string& SourceDir, const std::string& TargetDir,
                                                 const TSearchRec& Found, uint8_t Selection,
                                                 uint8_t ClearArchiveBit, uint8_t ReplaceAutomatically) {
    // A directory of the target's name counts as no target; one lookup gives
    // both the file-exists test and the target's time and size. They are those
    // of the file itself, so a hidden or system target compares with its real
    // time and size. A target directory that is missing, or that is a
    // symbolic link below the target root, holds no target.
    std::optional<FileStatus> target = checkTarget(TargetDir, Found.Name);
    // Nothing at all of that name: creating the target need not look again.
    const TargetHint targetHint = target ? TargetHint::None : TargetHint::NothingFound;
    if (target && (target->Attr & faDirectory)) target.reset();
    const bool Exists = target.has_value();

    if (!isSelected(Selection, Found, target)) return std::nullopt;

    const bool asked = !ReplaceAutomatically && !state_.ReplaceAll && Exists;
    if (asked) {
        switch (ui_.dialogs().showMessage({.text = "Datei " + Found.Name + " existiert. Datei Ersetzen ?",
                                           .type = DialogType::Confirmation,
                                           .buttons = mbYes | mbNo | mbYesToAll,
                                           .topic = DialogTopic::ReplaceTarget,
                                           .subject = TargetDir + kPathSeparator + Found.Name})) {
        case DialogResult::No:
            ++state_.statistics.skipped;
            return std::nullopt;
        case DialogResult::YesToAll: state_.ReplaceAll = true; break;
        default: break;  // "&Ja", or closed by the close box
        }
    }
    return CopyPlan{SourceDir, TargetDir, Found, ClearArchiveBit, Exists, targetHint, asked};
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
    if (plan.TargetDir != lastWrittenDirectory_) {
        lastWrittenDirectory_ = plan.TargetDir;
        if (!jobTargetRootNoted_) {
            jobTargetRootNoted_ = true;
            noteWrittenTarget(jobTargetRoot_);
        }
        if (plan.TargetDir != jobTargetRoot_) noteWrittenTarget(plan.TargetDir);
    }

    // Attr is the value the walk's search saw; only the two plain values are
    // cleared, and 33 keeps the file read-only.
    if (plan.ClearArchiveBit && (Found.Attr == kArchiveOnly || Found.Attr == kArchiveReadOnly)) {
        if (fs_.setAttributes(plan.sourcePath(), Found.Attr == kArchiveReadOnly ? faReadOnly : 0) == 0) {
            ReportLine(dryRun_ ? "    ...Quelldatei: Archivbit würde gesetzt." : "    ...Quelldatei: Archivbit gesetzt.");
        } else {
            ReportLine("    ...Quelldatei: Archivbit-Fehler! #####");
            ++statistics.failed;
        }
    }

    // The one point of a run at which the progress window's cancel button is served.
    ui_.processPendingEvents();
}

std::optional<ProducedCopy> BackupEngine::produceCopy(const CopyPlan& plan, bool directoryTakenAsReady) {
    RunStatistics& statistics = state_.statistics;
    const TSearchRec& Found = plan.Found;

    // What the walk's search listed as a plain file needs no second look
    // before it is opened.
    const SourceHint sourceHint =
        (Found.Attr & (faSysFile | faDirectory | faVolumeId)) ? SourceHint::None : SourceHint::ListedAsFile;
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
    const uint32_t permissions = copy.source->permissionBits();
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

bool BackupEngine::retryWithoutCopiesAhead(const CopyPlan& plan, SourceHint sourceHint, uint32_t permissions,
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
