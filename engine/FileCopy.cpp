// The copy of one file found by the walk: selection, the overwrite question,
// the copy itself and the archive attribute of the source.
#include <array>
#include <optional>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "platform/Errors.h"

namespace vu {
namespace {

constexpr int kOpenAttempts = 5;
constexpr std::size_t kCopyBlockSize = 2048;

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

// Streams source into target through one fixed block and closes the target
// (which puts the copy under its name), then the source. A write that takes
// fewer bytes than it was given counts as a failed copy like an error of the
// platform. throws EInOutError
void copyContents(IInputFile& source, IOutputFile& target) {
    std::array<char, kCopyBlockSize> buffer;
    std::size_t n;
    do {
        n = source.read(buffer.data(), buffer.size());
        if (target.write(buffer.data(), n) < n) throw EInOutError(ioDiskFull);
    } while (n > 0);
    target.close();
    source.close();
}

}  // namespace

bool selectedForCopy(uint8_t Selection, const TSearchRec& Found, const std::optional<FileStatus>& target) {
    return isSelected(Selection, Found, target);
}

std::unique_ptr<CopyAhead> BackupEngine::startCopyAhead(const std::string& SourceDir, const std::string& TargetDir,
                                                         const std::string& FileTypes, uint8_t IncludeSubdirs,
                                                         uint8_t Selection) {
    IAheadFileSystem* ahead = copyWorkers_ > 0 ? fs_.copyAhead() : nullptr;
    if (!ahead) return nullptr;
    return std::make_unique<CopyAhead>(*ahead, AheadJob{SourceDir, TargetDir, FileTypes, IncludeSubdirs, Selection},
                                       copyWorkers_, state_.BackupRunning);
}

bool BackupEngine::publishCopyMadeAhead(const std::string& sourcePath, const std::string& targetPath,
                                        TargetHint targetHint) {
    if (!copyAhead_) return false;
    std::optional<AheadCopy> copy = copyAhead_->take(sourcePath);
    if (!copy) return false;
    // Only a copy of the source as it stands now is taken; whatever else went
    // wrong with it (a target that turned up read-only, a directory that went
    // or lies on another file system), the copy in turn shows it with its
    // lines and waits, and the unnamed file goes without a trace.
    IAheadFileSystem& ahead = *fs_.copyAhead();
    if (ahead.contentIdentity(sourcePath) != copy->source) return false;
    try {
        copy->file->publish(targetPath, targetHint);
    } catch (const EInOutError&) {
        return false;
    }
    return true;
}

void BackupEngine::CopyOneFile(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                               uint8_t Selection, uint8_t ClearArchiveBit, uint8_t ReplaceAutomatically) {
    RunStatistics& statistics = state_.statistics;
    const std::string sourcePath = SourceDir + kPathSeparator + Found.Name;
    const std::string targetPath = TargetDir + kPathSeparator + Found.Name;

    // A directory of the target's name counts as no target; one lookup gives
    // both the file-exists test and the target's time and size. They are those
    // of the file itself, so a hidden or system target compares with its real
    // time and size.
    std::optional<FileStatus> target = fs_.fileTimeAndSize(targetPath);
    // Nothing at all of that name: creating the target need not look again.
    const TargetHint targetHint = target ? TargetHint::None : TargetHint::NothingFound;
    if (target && (target->Attr & faDirectory)) target.reset();
    const bool Exists = target.has_value();

    if (!isSelected(Selection, Found, target)) return;

    if (!ReplaceAutomatically && !state_.ReplaceAll && Exists) {
        switch (ui_.dialogs().showMessage({.text = "Datei " + Found.Name + " existiert. Datei Ersetzen ?",
                                           .type = DialogType::Confirmation,
                                           .buttons = mbYes | mbNo | mbYesToAll,
                                           .topic = DialogTopic::ReplaceTarget,
                                           .subject = Found.Name})) {
        case DialogResult::No:
            ++statistics.skipped;
            return;
        case DialogResult::YesToAll: state_.ReplaceAll = true; break;
        default: break;  // "&Ja", or closed by the close box
        }
    }

    ReportLine("  Quelldatei: " + sourcePath);

    // Made only now, so that a job that copies nothing leaves no empty
    // directories. The files after the first of a directory take it as ready.
    const auto makeTargetDirectory = [&] {
        if (fs_.forceDirectories(TargetDir)) {
            readyTargetDir_ = TargetDir;
            return true;
        }
        readyTargetDir_.reset();
        ReportLine("   #### Zielverzeichnis konnte nicht angelegt werden !!!");
        ++statistics.failed;
        return false;
    };
    const bool directoryTakenAsReady = readyTargetDir_ == TargetDir;
    if (!directoryTakenAsReady && !makeTargetDirectory()) return;

    ReportLine("  Zieldatei:  " + targetPath);

    const auto reportCopied = [&] {
        ReportLine(Exists ? "    ...Quelldatei kopiert, ...Zieldatei ersetzt." : "    ...Quelldatei kopiert.");
        ++statistics.copied;

        // Attr is the value the walk's search saw; only the two plain values are
        // cleared, and 33 keeps the file read-only.
        if (ClearArchiveBit && (Found.Attr == kArchiveOnly || Found.Attr == kArchiveReadOnly)) {
            if (fs_.setAttributes(sourcePath, Found.Attr == kArchiveReadOnly ? faReadOnly : 0) == 0) {
                ReportLine("    ...Quelldatei: Archivbit gesetzt.");
            } else {
                ReportLine("    ...Quelldatei: Archivbit-Fehler! #####");
                ++statistics.failed;
            }
        }

        // The one point of a run at which the progress window's cancel button is served.
        ui_.processPendingEvents();
    };
    if (publishCopyMadeAhead(sourcePath, targetPath, targetHint)) return reportCopied();

    // What the walk's search listed as a plain file needs no second look
    // before it is opened.
    const SourceHint sourceHint =
        (Found.Attr & (faSysFile | faDirectory | faVolumeId)) ? SourceHint::None : SourceHint::ListedAsFile;
    const std::unique_ptr<IInputFile> source =
        openWithRetries(*this, [&] { return fs_.openForReading(sourcePath, sourceHint); });
    if (!source) {
        ReportLine("    ### Zugriff auf die Quelldatei nicht möglich! Operation übersprungen.");
        ++statistics.failed;
        return;
    }

    // On every early return from here on, source closes by its destructor, and
    // an output file dropped without its close leaves an existing target as it
    // was and no temporary behind.
    const auto create = [&] { return fs_.createForWriting(targetPath, Durability::Normal, targetHint); };
    std::unique_ptr<IOutputFile> output;
    int attempts = kOpenAttempts;
    if (directoryTakenAsReady) {
        // A directory taken as ready may have gone since the last file. Then
        // it is made now, as it would have been before the source was opened,
        // and the attempts begin only after that; when it is still there, this
        // was the first attempt.
        try {
            output = create();
        } catch (const EInOutError&) {
            if (fs_.directoryIdentity(TargetDir)) {
                WaitSeconds(1);
                --attempts;
            } else if (!makeTargetDirectory()) {
                return;
            }
        }
    }
    if (!output) output = openWithRetries(*this, create, attempts);
    if (!output) {
        ReportLine("    ### Zugriff auf die Zieldatei nicht möglich! Operation übersprungen.");
        ++statistics.failed;
        return;
    }

    try {
        copyContents(*source, *output);
    } catch (const EInOutError&) {
        output.reset();
        ui_.dialogs().showMessage({.text = "Datei <" + targetPath + "> Kopierbefehl fehlgeschlagen !!!",
                                   .type = DialogType::Error,
                                   .buttons = mbOK,
                                   .topic = DialogTopic::CopyFailed,
                                   .subject = targetPath});
        ReportLine("    ###Kopierbefehl fehlgeschlagen !!!.");
        ++statistics.failed;
        return;
    }

    reportCopied();
}

}  // namespace vu
