// One job of a run: its tree walked by the walk's rules, every file found
// handed to the copy, and the copy ahead of the walk while it lasts.
#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "engine/DirectoryWalk.h"
#include "platform/Errors.h"

namespace vu {

// The walk's steps for the run: the lines it reports itself, the copy of
// each file in turn, and what the copy ahead and the open directories learn
// of where the walk is.
class BackupEngine::JobWalk final : public IWalkSteps {
public:
    JobWalk(BackupEngine& engine, const JobRules& job) : engine_(engine), job_(job) {}

    bool going() override { return engine_.state_.BackupRunning; }

    void sameDirectory(const std::string& SourceDir, const std::string& TargetDir) override {
        engine_.ReportLine(" Quellverzeichnis: " + SourceDir);
        engine_.ReportLine(" Zielverzeichnis:  " + TargetDir);
        engine_.ReportLine("!!!!! Quell- und Zielverzeichnis sind gleich. Kopieren nicht möglich !!!!!");
        ++engine_.state_.statistics.refused;
    }

    bool enter(int depth, const std::string&, const std::string&) override {
        if (engine_.copyAhead_) engine_.copyAhead_->walkEntered(depth);
        // Whatever the last directory's copies found out about their target
        // directory is not taken over into a new one.
        engine_.forgetOpenDirectories();
        return true;
    }

    IEntryPrefilter* beginFilePass(const std::string& SourceDir, const std::string& TargetDir) override {
        return engine_.beginFilePass(SourceDir, TargetDir, job_.Selection);
    }

    bool file(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found) override {
        engine_.copyOneFile(SourceDir, TargetDir, Found, job_);
        return true;
    }

    void unreadDirectory(const std::string& SourceDir, int code) override {
        engine_.reportUnreadDirectory(SourceDir, code);
    }

private:
    BackupEngine& engine_;
    const JobRules& job_;
};

void BackupEngine::BackupDirectory(std::string SourceDir, std::string TargetDir, const std::string& FileTypes,
                                   uint8_t IncludeSubdirs, uint8_t ReplaceAutomatically, uint8_t ClearArchiveBit,
                                   uint8_t Selection) {
    walkJob(JobRules{std::move(SourceDir), std::move(TargetDir), FileTypes, IncludeSubdirs, ReplaceAutomatically,
                     ClearArchiveBit, Selection});
}

void BackupEngine::walkJob(const JobRules& job) {
    if (!state_.BackupRunning) return;

    jobTargetRoot_ = job.TargetDir;
    stripTrailingSeparator(jobTargetRoot_);
    durableCopies_.beginJob();
    // Once a job's walk has ended, however it ends, nothing of its trees
    // stays open: the program outlives the run, and a disk may be taken
    // away, or unmounted, after its closing line.
    struct InWalk {
        BackupEngine& engine;
        explicit InWalk(BackupEngine& e) : engine(e) { engine.inWalk_ = true; }
        ~InWalk() {
            engine.inWalk_ = false;
            engine.forgetOpenDirectories();
        }
        InWalk(const InWalk&) = delete;
        InWalk& operator=(const InWalk&) = delete;
    } const inWalk(*this);
    // The copy ahead runs for the walk of one job.
    const CopyAheadSlot ahead(copyAhead_, startCopyAhead(job), [this]() noexcept { endCopyAhead(); });

    JobWalk steps(*this, job);
    walkJobTree(fs_, job, steps);
}

void BackupEngine::reportUnreadDirectory(const std::string& SourceDir, int code) {
    const std::string reason = ioErrorText(code);
    ReportLine(" Quellverzeichnis: " + SourceDir);
    ReportLine("   #### Verzeichnis konnte nicht gelesen werden (" + reason + ") !!!");
    ++state_.statistics.failed;
    ui_.directoryNotRead(systemDirectoryPath(SourceDir), reason);
}

}  // namespace vu
