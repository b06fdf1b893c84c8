#include "engine/CopyDecision.h"

#include "catalogue/BackupJob.h"
#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"

namespace vu {
namespace {

constexpr int32_t kArchiveOnly = faArchive;
constexpr int32_t kArchiveReadOnly = faArchive | faReadOnly;

}  // namespace

bool selectionLooksAtTarget(uint8_t Selection) { return Selection == selNewer || Selection == selLarger; }

bool selectionNeedsAttributes(uint8_t Selection) { return Selection == selAll || Selection == selArchiveBit; }

std::optional<FileStatus> targetFileOf(std::optional<FileStatus> entry) {
    if (entry && (entry->Attr & faDirectory)) entry.reset();
    return entry;
}

bool isSelected(uint8_t Selection, const TSearchRec& Found, const std::optional<FileStatus>& target) {
    switch (Selection) {
    case selAll: return true;
    case selArchiveBit: return hasPlainArchiveValue(Found.Attr);
    // Both times are packed values, compared as the signed numbers they are.
    case selNewer: return !target || Found.Time > target->Time;
    // The full lengths, so that files of 2 GiB and more compare correctly.
    case selLarger: return !target || Found.FullSize > target->Size;
    default: return false;
    }
}

bool mayBeSelected(uint8_t Selection, const TSearchRec& Found) {
    return selectionLooksAtTarget(Selection) || isSelected(Selection, Found, std::nullopt);
}

bool hasPlainArchiveValue(int32_t Attr) { return Attr == kArchiveOnly || Attr == kArchiveReadOnly; }

int32_t attributesWithArchiveCleared(int32_t Attr) { return Attr == kArchiveReadOnly ? faReadOnly : 0; }

SourceHint sourceHintOf(const TSearchRec& Found) {
    return (Found.Attr & (faSysFile | faDirectory | faVolumeId)) ? SourceHint::None : SourceHint::ListedAsFile;
}

// The decision of the copy: nothing but the rules above decides, so that the
// look-ahead's guess and the walk's look at the targets decide alike.
std::optional<CopyPlan> BackupEngine::decideCopy(const std::string& SourceDir, const std::string& TargetDir,
                                                 const TSearchRec& Found, const JobRules& job) {
    // A directory of the target's name counts as no target; one lookup gives
    // both the file-exists test and the target's time and size. They are those
    // of the file itself, so a hidden or system target compares with its real
    // time and size. A target directory that is missing, or that is a
    // symbolic link below the target root, holds no target.
    const std::optional<FileStatus> entry = checkTarget(TargetDir, Found.Name);
    // Nothing at all of that name: creating the target need not look again.
    const TargetHint targetHint = entry ? TargetHint::None : TargetHint::NothingFound;
    const std::optional<FileStatus> target = targetFileOf(entry);
    const bool Exists = target.has_value();

    if (!isSelected(job.Selection, Found, target)) return std::nullopt;

    const bool asked = asksBeforeReplacing(job.ReplaceAutomatically, state_.ReplaceAll, Exists);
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
    return CopyPlan{SourceDir, TargetDir, Found, job.ClearArchiveBit, Exists, targetHint, asked};
}

bool BackupEngine::SelectionPrefilter::wanted(const TSearchRec& entry) {
    if (!mayBeSelected(Selection, entry)) return false;
    // A target looked up ahead only passes its file over: one to be copied
    // or asked about is looked at again now, and once the run has asked or
    // copied, so is every later one of the pass.
    const auto targetDirectory = [&]() -> ITargetDirectory* {
        return engine_.targetDir_.path == TargetDir ? engine_.targetDir_.handle.get() : nullptr;
    };
    // A copy named ahead stood for no target, which these rules select; its
    // name would read as a target looked up ahead.
    if (engine_.copyAhead_ && engine_.copyAhead_->mayBeNamed(SourceDir + kPathSeparator + entry.Name)) {
        if (ITargetDirectory* const dir = targetDirectory()) dir->stopLookingAhead();
        return true;
    }
    std::optional<FileStatus> earlier;
    if (targetDirectory() && targetDirectory()->lookedUpAhead(entry.Name, earlier) &&
        !isSelectedOver(Selection, entry, earlier))
        return false;
    const std::optional<FileStatus> target = engine_.checkTarget(TargetDir, entry.Name);
    engine_.checkedAhead_ = {true, TargetDir, entry.Name, target};
    if (!isSelectedOver(Selection, entry, target)) return false;
    if (ITargetDirectory* const dir = targetDirectory()) dir->stopLookingAhead();
    return true;
}

bool BackupEngine::SelectionPrefilter::mayLookAhead() const { return engine_.lookUpsAhead(); }

}  // namespace vu
