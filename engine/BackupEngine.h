// The backup engine: the run over all ticked jobs, the directory walk and the
// file copy, reporting through the run's report (RunReport).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/Catalogue.h"
#include "engine/DurableCopies.h"
#include "engine/FileCopy.h"
#include "engine/JobRules.h"
#include "engine/RunReport.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"

namespace vu {

class CopyAhead;

// What went wrong in a run, for callers that report an outcome (the headless
// runner's exit code). Counted where the report lines say so.
struct RunStatistics {
    unsigned copied = 0;
    uint64_t bytesCopied = 0;  // of the files copied, as the walk found them
    unsigned failed = 0;  // source/target access, copy failure, target directory, archive error
    unsigned skipped = 0; // declined with "&Nein"
    unsigned refused = 0; // jobs and directories not walked: no directory given, source equal to target,
                          // the target's drive missing
};

// The run state beside the report's (RunReport). BackupRunning is atomic so
// that a signal handler may clear it.
struct RunState {
    std::atomic<bool> BackupRunning{false};
    bool ReplaceAll = false;
    RunStatistics statistics;
};

// The engine of a run. Its entry points are the design's routines; each step
// of a run lives in a file of its own:
//   BackupRun.cpp      the run over all ticked jobs (RunBackup), and the
//                      cancel question that stops it
//   JobWalk.cpp        one job: its walk (DirectoryWalk) handing each file
//                      to the copy, and the copy ahead of it (BackupDirectory)
//   CopyDecision.cpp   which file is copied, and the overwrite question
//   TargetCheck.cpp    the target and source directories of the copy, kept
//                      open from file to file, and the look at the target
//   FileCopy.cpp       producing a copy in turn: attempts, waits, content
//   CopyCommit.cpp     the commit of a decided file: its lines, its name, the
//                      archive attribute (CopyOneFile)
//   AheadCopies.cpp    the run's side of the copy ahead (CopyAhead)
//   DurableCopies.cpp  the closing sync of the file systems copied to
//   RunReport.cpp      the report lines and the protocol block, owned by the
//                      run's report (RunReport): ReportLine, OpenProtocol and
//                      CloseProtocol hand on to it
class BackupEngine {
public:
    BackupEngine(IFileSystem& fs, IClock& clock, IUserInterface& ui, DateTimeFormat dateTimeFormat,
                 std::string dataDir);
    ~BackupEngine();
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    RunState& state() { return state_; }
    // The run's report lines and its protocol file.
    RunReport& report() { return report_; }

    // True from the start of RunBackup to its end; a run started meanwhile
    // (from an event served inside the run) returns at once.
    bool runInProgress() const { return runInProgress_; }

    // The run behind the run button: every ticked job in list order, framed by
    // the protocol block when WriteProtocol is set. Reads cat as it stands.
    // After an error that ends the run early the protocol is closed, the
    // progress window hidden and the run state reset before the error goes on.
    // The run holds its data directory from its start to its end: while
    // another run holds it, in this process or another, the run ends at once
    // with code 5, before anything is shown or written.
    // throws EInOutError
    void RunBackup(const Catalogue& cat);

    // Walks one job's source directory (and its subdirectories when asked):
    // its TargetDir is the target root that the walk passes over should it
    // lie inside the source tree.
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
    void ReportLine(const std::string& Text) { report_.ReportLine(Text); }

    // throws EInOutError
    void OpenProtocol(const TProgramSettings& settings) { report_.OpenProtocol(settings); }
    // throws EInOutError
    void CloseProtocol() { report_.CloseProtocol(); }

    // The progress window's cancel button: asks, and on "&Ja" clears BackupRunning.
    void CancelQuestion();

    // The number of threads that copy the walk's next files ahead of their
    // turn; 0 copies every file in turn. The default follows the core count
    // and whether copies are read back.
    void setCopyWorkers(unsigned workers) { copyWorkers_ = workers; }

    // A run that only says what it would do, on a file system that writes
    // nothing (DryRunFileSystem): every decision and line as in a real run,
    // but the lines of a copy and of the archive attribute say that it
    // would be done.
    void setDryRun(bool dryRun) { dryRun_ = dryRun; }

    // A verified run: every copy, before it takes its name, is written to
    // its device and read back from there, and compared with its source
    // read anew. One that differs or cannot be read is a failed copy: it is
    // dropped, an earlier copy of the file stays, and the archive attribute
    // stays set.
    void setVerify(bool verify) { verify_ = verify; }

private:
    IFileSystem& fs_;
    IClock& clock_;
    IUserInterface& ui_;
    std::string dataDir_;
    RunState state_;
    RunReport report_;
    bool runInProgress_ = false;
    std::optional<unsigned> copyWorkers_;  // nothing: the default
    bool dryRun_ = false;
    bool verify_ = false;

    unsigned copyWorkers() const;

    // The run (BackupRun.cpp).
    DurableCopies durableCopies_{fs_};
    // Writes what the run copied to the devices of the targets it wrote,
    // before the run says it is finished. throws EInOutError (from ReportLine)
    void makeCopiesDurable();

    // One job (JobWalk.cpp).
    class JobWalk;
    // The walk of one job's tree, its rules as the job gives them.
    // throws EInOutError (from ReportLine)
    void walkJob(const JobRules& job);
    // True while a job's walk runs.
    bool inWalk_ = false;
    // The running job's target root, without its trailing separator.
    std::string jobTargetRoot_;
    // The lines of a source directory whose files could not be listed.
    // throws EInOutError (from ReportLine)
    void reportUnreadDirectory(const std::string& SourceDir, int code);

    // The copy of one file, under the job's rules. throws EInOutError (from ReportLine)
    void copyOneFile(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                     const JobRules& job);

    // Deciding (CopyDecision.cpp): the target check, the selection rule and
    // the overwrite question. Nothing when the file is passed over (not
    // selected, or "&Nein"); no report line either way.
    std::optional<CopyPlan> decideCopy(const std::string& SourceDir, const std::string& TargetDir,
                                       const TSearchRec& Found, const JobRules& job);
    // The selection rule ahead of the stored attributes, for the rules that
    // need none of them: the look at the file's target is kept for its
    // decision.
    class SelectionPrefilter final : public IEntryPrefilter {
    public:
        explicit SelectionPrefilter(BackupEngine& engine) : engine_(engine) {}
        bool wanted(const TSearchRec& entry) override;
        // Only beside threads copying ahead.
        bool mayLookAhead() const override;
        std::string SourceDir;
        std::string TargetDir;
        uint8_t Selection = 0;

    private:
        BackupEngine& engine_;
    } prefilter_{*this};

    // The directories of the copy (TargetCheck.cpp).
    // Before a pass of the walk over the files of SourceDir whose copies go to TargetDir
    // under Selection: the prefilter of its search, if any. Where the rule
    // needs only the time or the size, it looks at each file's target before
    // the search reads the attributes stored apart, and a file it does not
    // select is not handed on at all, which leaves the same trace as a file
    // that is handed on and not selected: none.
    IEntryPrefilter* beginFilePass(const std::string& SourceDir, const std::string& TargetDir, uint8_t Selection);
    // The job's target root and the directory below it that TargetDir names:
    // inside a walk the root is the job's target, outside one TargetDir itself.
    std::pair<std::string, std::string> targetRootAndBelow(const std::string& TargetDir) const;
    // The target directory of the last file, open, reached from the job's
    // target root without following a symbolic link below it. Nothing while
    // it was missing when looked at. Ready once a copy found or made it: the
    // files after the first of a directory take it as ready without asking
    // again; should it have gone meanwhile, creating the target fails and it
    // is made anew. Forgotten, with the source directory, when a walk enters a
    // directory.
    // A directory that was missing when a pass of the walk began holds no
    // target of that pass's files but those the pass copies itself, and a
    // pass lists every name once: its files need no target lookup.
    struct TargetDirectory {
        std::string path;
        bool looked = false;
        bool ready = false;
        bool noTargetsThisPass = false;
        bool swept = false;  // its stale temporaries removed
        std::unique_ptr<ITargetDirectory> handle;
    } targetDir_;
    // The target check of one file, made ahead by the pass's look at the
    // targets, for the decision on the same file that follows.
    struct TargetCheck {
        bool valid = false;
        std::string TargetDir;
        std::string name;
        std::optional<FileStatus> status;
    } checkedAhead_;
    // What stands under the file's name in its target directory, as the
    // target check sees it.
    std::optional<FileStatus> checkTarget(const std::string& TargetDir, const std::string& name);
    // The source directory of the last file, open, while a walk is in it.
    struct SourceDirectory {
        std::string path;
        std::unique_ptr<ISourceDirectory> handle;
    } sourceDir_;
    void forgetOpenDirectories() {
        targetDir_ = TargetDirectory{};
        sourceDir_ = SourceDirectory{};
    }
    // Opens the plan's source file. throws EInOutError
    std::unique_ptr<IInputFile> openSource(const CopyPlan& plan, SourceHint hint);
    // The open target directory, looked at when the file's differs from the last.
    ITargetDirectory* lookAtTargetDirectory(const std::string& TargetDir);
    // Makes (or finds) the target directory; on failure reports the line.
    // A failure while copies ahead are held (ahead: the file's own) is tried
    // once more without them. throws EInOutError (from ReportLine)
    bool makeTargetDirectory(const std::string& TargetDir, std::optional<ProducedCopy>* ahead = nullptr);

    // Producing in turn (FileCopy.cpp), as the commit does it once the plan's
    // target directory is open (directoryTakenAsReady: not made or found for
    // this file, but kept from the last one): opens the source and creates
    // the target file with five attempts each, copies and finishes. Nothing
    // after a failure, which is reported. throws EInOutError (from ReportLine)
    std::optional<ProducedCopy> produceCopy(const CopyPlan& plan, bool directoryTakenAsReady);
    // After the plan's copy found the target's file system full while copies
    // ahead were held: drops them and ends the copy ahead of the job, then
    // produces the copy once more into copy. False when there was nothing to
    // drop or the second try failed too.
    bool retryWithoutCopiesAhead(const CopyPlan& plan, SourceHint sourceHint, FilePermissions permissions,
                                 ProducedCopy& copy);
    // The verified run's look at a finished copy; false after the lines of
    // a failed copy. throws EInOutError (from ReportLine)
    bool copyVerified(const CopyPlan& plan, IOutputFile& output);
    // The error dialog and the line of a failed copy. throws EInOutError (from ReportLine)
    void reportCopyFailed(const std::string& targetPath);

    // Committing a decided file (CopyCommit.cpp): the path lines, the target
    // directory, the content, its name, the closing lines, the archive
    // attribute and the pending events. The content is ahead when given (a
    // finished unnamed file made ahead of the walk that the caller has found
    // usable), taken into the target directory once that is ready; otherwise,
    // or when it cannot take its name there, it is produced here, with the
    // attempts, waits and lines of produceCopy. throws EInOutError (from ReportLine)
    void commitCopy(const CopyPlan& plan, std::optional<ProducedCopy> ahead = std::nullopt);
    // Gives a copy made ahead its name in the plan's target directory, which
    // is ready: Published, or NotTaken when anything stands in the way, and
    // the copy is gone; Failed when it did not pass the verified run's look,
    // which has said so. throws EInOutError (from ReportLine)
    enum class AheadOutcome { Published, NotTaken, Failed };
    AheadOutcome publishCopyMadeAhead(ProducedCopy ahead, const CopyPlan& plan);

    // The copy ahead of the running job's walk, if any (AheadCopies.cpp).
    std::unique_ptr<CopyAhead> copyAhead_;
    // Where threads copy ahead, others may look up the sources and targets
    // of a pass ahead of it.
    bool lookUpsAhead() const;
    std::unique_ptr<CopyAhead> startCopyAhead(const JobRules& job);
    // The copy made ahead of the file, when there is one that still stands
    // for the source as it is now; with no plan (the file passed over)
    // whatever was made of it is dropped.
    std::optional<ProducedCopy> copyMadeAhead(const std::string& sourcePath, const CopyPlan* plan);
    // The file's copy, when its worker has named it already: a target of its
    // name stood nowhere, so the decision is that for no target, and the
    // commit reports it. Decides and commits it; false when there was no
    // such copy, and the file is decided and committed as any other.
    // throws EInOutError (from ReportLine)
    bool commitCopyNamedAhead(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found,
                              const JobRules& job);
    // Drops the copies held ahead, the file's own (ahead) among them, and
    // ends the copy ahead of the job; false when there were none.
    bool dropCopiesAhead(std::optional<ProducedCopy>* ahead = nullptr);
    // Ends the copy ahead of the job, if any, with what it leaves undone of
    // the sweep of stale temporaries.
    void endCopyAhead() noexcept;
};

}  // namespace vu
