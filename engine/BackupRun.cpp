// The run behind the run button: every ticked job in list order, inside the
// progress window and the protocol block; and the cancel question that stops
// it.
#include <string_view>

#include "engine/BackupEngine.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace vu {
namespace {

constexpr std::size_t kJobLineLength = 52;

class RunFlag {
public:
    explicit RunFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunFlag() { flag_ = false; }
    RunFlag(const RunFlag&) = delete;
    RunFlag& operator=(const RunFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

void BackupEngine::makeCopiesDurable() {
    // Copies are closed without waiting for the device, which keeps a run
    // over many files fast; one flush per file system at the end makes them
    // safe before the closing line tells the user that a disk may be taken
    // away. On a slow stick that takes a while, so the window shows its last
    // line first.
    if (!durableCopies_.empty()) ui_.beforeBlockingStep();
    durableCopies_.makeDurable([this](const std::string& root, int code) {
        ReportLine(" Zielverzeichnis:  " + root);
        ReportLine("   #### Kopien konnten nicht vollständig gespeichert werden (" + ioErrorText(code) + ") !!!");
        ++state_.statistics.failed;
    });
}

void BackupEngine::RunBackup(const Catalogue& cat) {
    // The progress window is not modal, so the run button can be served from
    // inside a run; one run at a time.
    if (runInProgress_) return;
    const RunFlag running(runInProgress_);

    state_.statistics = {};
    durableCopies_.beginRun();
    bool windowShown = false;
    // Held to the end of the run, so that a second run on the same data
    // directory, of this program or of the runner, is refused before it
    // touches anything, whether the protocol is written or not.
    std::unique_ptr<IDirectoryLock> dataDirectoryLock;
    try {
        dataDirectoryLock = fs_.lockDirectory(dataDir_);
        ui_.clearProgressView();
        state_.BackupRunning = true;
        report_.beginRun(cat.Settings);

        // Showing the window begins the run's answers afresh: an "A&lle Ja"
        // of an earlier run holds no more. Reset here only, for every user
        // interface alike.
        ui_.showProgressWindow();
        windowShown = true;
        state_.ReplaceAll = false;

        // The count is taken once, so jobs appended during the run wait for
        // the next one; jobs deleted meanwhile are never read, since the list
        // is looked at again before each job.
        const std::size_t jobCount = cat.JobCount;
        for (std::size_t i = 0; i < jobCount && i < cat.JobCount && i < cat.Jobs.size(); ++i) {
            // A copy: the main window may change or move the record while the walk runs.
            const TBackupJob job = cat.Jobs[i];
            if (!job.Active || !state_.BackupRunning) continue;

            ReportLine(std::string(cutAtCharacterBoundary("*Revivudez: " + job.Name.str(), kJobLineLength)));

            // Inside the walk "" is the stripped root, so an empty text must be
            // caught here, where it still means that no directory was given.
            const std::string sourceDir(job.SourceDir.pathView()), targetDir(job.TargetDir.pathView());
            if (sourceDir.empty() || targetDir.empty()) {
                ReportLine("!!!!! Quell- oder Zielverzeichnis nicht angegeben. Kopieren nicht möglich !!!!!");
                ++state_.statistics.refused;
                continue;
            }
            // A disk that is not plugged in leaves its empty mount point on the
            // disk that holds it; a backup there would fill that one instead
            // and look complete. Nothing of the job is copied or made.
            if (const std::optional<std::string> drive = fs_.missingTargetDrive(targetDir)) {
                ReportLine("!!!!! Zielverzeichnis " + targetDir + ": Laufwerk " + *drive +
                           " nicht eingehängt. Kopieren nicht möglich !!!!!");
                ++state_.statistics.refused;
                ui_.targetDriveMissing(targetDir, *drive);
                continue;
            }
            // Each copy notes the file system it went to, for makeCopiesDurable.
            walkJob(JobRules{sourceDir, targetDir, job.FileTypes.str(), job.IncludeSubdirs, job.ReplaceAutomatically,
                             job.ClearArchiveBit, job.Selection});
        }

        makeCopiesDurable();
        if (!state_.BackupRunning) ReportLine("!!!!! ABBRUCH durch den Bediener !!!!!!");
        ReportLine(" ***** Kopiervorgang beendet *****");
        // The progress window keeps the last lines in view for a moment; a
        // console has nobody to look and does not wait.
        if (const double pause = ui_.closingPauseSeconds(); pause > 0) WaitSeconds(pause);
        ui_.closeProgressWindow();
        windowShown = false;
        report_.endRun();
    } catch (...) {
        report_.abandonRun();
        state_.BackupRunning = false;
        if (windowShown) ui_.closeProgressWindow();
        throw;
    }
}

void BackupEngine::CancelQuestion() {
    // Only an explicit "&Ja" cancels; "&Nein" and the close box leave the run going.
    if (ui_.dialogs().showMessage({.text = "Datensicherung wirklich abbrechen?",
                                   .type = DialogType::Confirmation,
                                   .buttons = mbYes | mbNo,
                                   .topic = DialogTopic::CancelRun,
                                   .subject = {}}) == DialogResult::Yes)
        state_.BackupRunning = false;
}

}  // namespace vu
