// The backup engine: the run over all ticked jobs, the directory walk, the
// file copy, the report lines and the protocol file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/Catalogue.h"
#include "platform/Clock.h"
#include "platform/DateTimeText.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"

namespace vu {

class CopyAhead;

inline constexpr const char* kProtocolFileName = "VU_Dadavizavsprotokoll.txt";

// What went wrong in a run, for callers that report an outcome (the headless
// runner's exit code). Counted where the report lines say so.
struct RunStatistics {
    unsigned copied = 0;
    unsigned failed = 0;  // source/target access, copy failure, target directory, archive error
    unsigned skipped = 0; // declined with "&Nein"
    unsigned refused = 0; // jobs and directories not walked: no directory given, source equal to target
};

// The run state. BackupRunning is atomic so that a signal handler may clear it.
struct RunState {
    bool ProtocolActive = false;
    std::unique_ptr<ITextFile> ProtocolFile;
    std::atomic<bool> BackupRunning{false};
    bool ReplaceAll = false;
    RunStatistics statistics;
};

class BackupEngine {
public:
    BackupEngine(IFileSystem& fs, IClock& clock, IUserInterface& ui, DateTimeFormat dateTimeFormat,
                 std::string dataDir);
    ~BackupEngine();
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    RunState& state() { return state_; }
    const std::string& dataDir() const { return dataDir_; }

    // True from the start of RunBackup to its end; a run started meanwhile
    // (from an event served inside the run) returns at once.
    bool runInProgress() const { return runInProgress_; }

    // The run behind the run button: every ticked job in list order, framed by
    // the protocol block when WriteProtocol is set. Reads cat as it stands.
    // After an error that ends the run early the protocol is closed, the
    // progress window hidden and the run state reset before the error goes on.
    // throws EInOutError
    void RunBackup(const Catalogue& cat);

    // Walks one source directory (and its subdirectories when asked). A call
    // from outside a walk starts a job: its TargetDir is the target root that
    // the walk passes over should it lie inside the source tree.
    // throws EInOutError (from ReportLine)
    void BackupDirectory(std::string SourceDir, std::string TargetDir, const std::string& FileTypes,
                         uint8_t IncludeSubdirs, uint8_t ReplaceAutomatically, uint8_t ClearArchiveBit,
                         uint8_t Selection);

    // Selects, copies and reports one file found by the walk. A failure of the
    // file itself ends in a report line; only the protocol's errors go on.
    // throws EInOutError (from ReportLine)
    void CopyOneFile(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                     uint8_t Selection, uint8_t ClearArchiveBit, uint8_t ReplaceAutomatically);

    // Blocks for the given seconds without handling events.
    void WaitSeconds(double Seconds);

    // Shows the line in the progress view and writes it to the protocol.
    // throws EInOutError
    void ReportLine(const std::string& Text);

    // throws EInOutError
    void OpenProtocol(const TProgramSettings& settings);
    // throws EInOutError
    void CloseProtocol();

    // The progress window's cancel button: asks, and on "&Ja" clears BackupRunning.
    void CancelQuestion();

    // The date-and-time text of the current local time.
    std::string nowText();

    // The number of threads that copy the walk's next files ahead of their
    // turn; 0 copies every file in turn. The default follows the core count.
    void setCopyWorkers(unsigned workers) { copyWorkers_ = workers; }
    unsigned copyWorkers() const { return copyWorkers_; }

private:
    IFileSystem& fs_;
    IClock& clock_;
    IUserInterface& ui_;
    DateTimeFormat dateTimeFormat_;
    std::string dataDir_;
    RunState state_;
    // True when the subdirectory about to be entered is the running job's
    // target root.
    bool isJobTargetRoot(const std::string& subdirectory);

    bool runInProgress_ = false;
    // Levels of BackupDirectory active; 0 outside a walk.
    int walkDepth_ = 0;
    // Identity of the running job's target root, so that the walk passes over
    // it when it lies inside the source tree. Unknown while the target does
    // not exist yet; the first copy of the job may create it.
    std::optional<FileIdentity> jobTargetIdentity_;
    std::string jobTargetRoot_;
    // The target directory that the last copy found or made. The files after
    // the first of a directory take it as ready without asking again; should
    // it have gone meanwhile, creating the target fails and it is made anew.
    // Forgotten when a walk enters a directory.
    std::optional<std::string> readyTargetDir_;
    // The protocol's form of the last report line.
    std::string protocolLine_;

    unsigned copyWorkers_;
    // The copy ahead of the running job's walk, if any.
    std::unique_ptr<CopyAhead> copyAhead_;
    std::unique_ptr<CopyAhead> startCopyAhead(const std::string& SourceDir, const std::string& TargetDir,
                                              const std::string& FileTypes, uint8_t IncludeSubdirs,
                                              uint8_t Selection);
    // Gives the copy made ahead of sourcePath its name, when there is one that
    // still stands for the source; false leaves the copy to the caller.
    bool publishCopyMadeAhead(const std::string& sourcePath, const std::string& targetPath, TargetHint targetHint);
};

}  // namespace vu
