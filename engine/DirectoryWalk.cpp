// The walk over one job's source tree: the pattern passes over the files of
// each directory, then the subdirectories, depth first.
#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"
#include "platform/Errors.h"

namespace vu {
namespace {

constexpr std::string_view kAllFiles = "*.*";

void stripTrailingSeparator(std::string& dir) {
    if (!dir.empty() && dir.back() == kPathSeparator) dir.pop_back();
}

// Two texts name one directory when they are equal, or when both lead to the
// same existing directory (a symbolic link, "..", a doubled separator).
template <class FileSystem>
bool sameDirectory(FileSystem& fs, const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::optional<FileIdentity> ia = fs.directoryIdentity(systemDirectoryPath(a));
    if (!ia) return false;
    return fs.directoryIdentity(systemDirectoryPath(b)) == ia;
}

// Calls pass(pattern) for every pattern of the list, in list order. The list
// is a sequence of patterns each ended by ";"; the text after the last ";"
// would be the pattern of a final pass that searches "dir/" and finds
// nothing, so it is never searched.
template <class Pass>
void forEachPattern(std::string_view FileTypes, Pass pass) {
    if (FileTypes.empty() || FileTypes.find(kAllFiles) != std::string_view::npos) {
        pass(kAllFiles);
        return;
    }
    for (auto end = FileTypes.find(';'); end != std::string_view::npos; end = FileTypes.find(';')) {
        pass(FileTypes.substr(0, end));
        FileTypes.remove_prefix(end + 1);
    }
}

class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

// Keeps the identity of the directory being walked on the list of those the
// walk is inside, for as long as it is walked.
class AncestorGuard {
public:
    AncestorGuard(std::vector<FileIdentity>& ancestors, const std::optional<FileIdentity>& identity)
        : ancestors_(ancestors), pushed_(identity.has_value()) {
        if (pushed_) ancestors_.push_back(*identity);
    }
    ~AncestorGuard() {
        if (pushed_) ancestors_.pop_back();
    }
    AncestorGuard(const AncestorGuard&) = delete;
    AncestorGuard& operator=(const AncestorGuard&) = delete;

private:
    std::vector<FileIdentity>& ancestors_;
    bool pushed_;
};

bool isInsideAlready(const std::vector<FileIdentity>& ancestors, const FileIdentity& subdirectory) {
    return std::find(ancestors.begin(), ancestors.end(), subdirectory) != ancestors.end();
}

}  // namespace

bool BackupEngine::isJobTargetRoot(const FileIdentity& subdirectory) {
    // The first copy of a job usually creates its target, so a target that is
    // missing is looked up again until it exists; it cannot be entered before.
    if (!jobTargetIdentity_) {
        jobTargetIdentity_ = fs_.directoryIdentity(systemDirectoryPath(jobTargetRoot_));
        if (!jobTargetIdentity_) return false;
    }
    return subdirectory == *jobTargetIdentity_;
}

bool BackupEngine::isInsideAlready(const FileIdentity& subdirectory) const {
    return vu::isInsideAlready(walkAncestors_, subdirectory);
}

void BackupEngine::reportUnreadDirectory(const std::string& SourceDir, int code) {
    const std::string reason = ioErrorText(code);
    ReportLine(" Quellverzeichnis: " + SourceDir);
    ReportLine("   #### Verzeichnis konnte nicht gelesen werden (" + reason + ") !!!");
    ++state_.statistics.failed;
    ui_.directoryNotRead(systemDirectoryPath(SourceDir), reason);
}

void BackupEngine::BackupDirectory(std::string SourceDir, std::string TargetDir, const std::string& FileTypes,
                                   uint8_t IncludeSubdirs, uint8_t ReplaceAutomatically, uint8_t ClearArchiveBit,
                                   uint8_t Selection) {
    if (!state_.BackupRunning) return;

    // One separator only: the root "/" becomes "", and the searches below put
    // the separator back.
    stripTrailingSeparator(SourceDir);
    stripTrailingSeparator(TargetDir);

    if (walkDepth_ == 0) {
        jobTargetRoot_ = TargetDir;
        jobTargetRootNoted_ = false;
        lastWrittenDirectory_.clear();
        jobTargetIdentity_.reset();
        walkAncestors_.clear();
        if (const auto root = fs_.directoryIdentity(systemDirectoryPath(SourceDir))) walkAncestors_.push_back(*root);
    }
    const DepthGuard depth(walkDepth_);
    // Once a job's walk has ended, however it ends, nothing of its trees
    // stays open: the program outlives the run, and a disk may be taken
    // away, or unmounted, after its closing line.
    struct ForgetAtTheJobsEnd {
        BackupEngine& engine;
        bool job;
        ~ForgetAtTheJobsEnd() {
            if (job) engine.forgetOpenDirectories();
        }
    } const forget{*this, walkDepth_ == 1};
    // The copy ahead runs for the walk of one job.
    const CopyAheadSlot ahead(
        copyAhead_,
        walkDepth_ == 1 ? startCopyAhead(SourceDir, TargetDir, FileTypes, IncludeSubdirs, Selection) : nullptr,
        [this]() noexcept { endCopyAhead(); });
    if (copyAhead_) copyAhead_->walkEntered(walkDepth_);
    // Whatever the last directory's copies found out about their target
    // directory is not taken over into a new one.
    forgetOpenDirectories();

    if (sameDirectory(fs_, SourceDir, TargetDir)) {
        ReportLine(" Quellverzeichnis: " + SourceDir);
        ReportLine(" Zielverzeichnis:  " + TargetDir);
        ReportLine("!!!!! Quell- und Zielverzeichnis sind gleich. Kopieren nicht möglich !!!!!");
        ++state_.statistics.refused;
        return;
    }

    // A search that could not list the directory leaves its files out: that
    // is reported once, and nothing more of the directory is tried.
    bool unread = false;
    const auto noteUnread = [&](const IDirectorySearch* search) {
        if (unread || !search || !state_.BackupRunning || search->error() == 0) return;
        reportUnreadDirectory(SourceDir, search->error());
        unread = true;
    };

    // Entries are handed on while their search is open: no list of a
    // directory is ever held, whatever its size.
    forEachPattern(FileTypes, [&](std::string_view pattern) {
        // The system reads a path up to its first NUL byte, and so does the walk.
        pattern = pattern.substr(0, pattern.find('\0'));
        // An empty pattern matches nothing; its search is spared.
        if (pattern.empty() || !state_.BackupRunning || unread) return;
        const std::unique_ptr<IDirectorySearch> search = beginFilePass(SourceDir, TargetDir, pattern, Selection);
        TSearchRec Found;
        while (search && state_.BackupRunning && search->next(Found))
            CopyOneFile(SourceDir, TargetDir, Found, Selection, ClearArchiveBit, ReplaceAutomatically);
        noteUnread(search.get());
    });

    if (!IncludeSubdirs || !state_.BackupRunning || unread) return;

    // Only directories can be entered: the files of the directory, by far the
    // most entries, are passed over by their type without a status call.
    const std::unique_ptr<IDirectorySearch> search =
        fs_.findFirst(SourceDir + kPathSeparator + "*", kFilterDirectories | kFilterSubdirectoriesOnly);
    TSearchRec Found;
    while (search && state_.BackupRunning && search->next(Found)) {
        // Exact values: a directory with the archive bit (48), a symbolic link
        // to one (1040) or any further bit is not entered. The leading "."
        // passes over "." and ".." and every dot directory.
        if (Found.Attr != faDirectory && Found.Attr != (faDirectory | faReadOnly)) continue;
        if (Found.Name.empty() || Found.Name.front() == '.') continue;
        std::string subdirectory = SourceDir + kPathSeparator + Found.Name;
        // The job's own target inside its source tree: entering it would copy
        // the copies again, one level deeper on every run. A directory the
        // walk is already inside (a bind mount, a loop of the file system)
        // would never end. One that has gone since it was listed is entered,
        // and its search tells.
        const std::optional<FileIdentity> identity = fs_.directoryIdentity(subdirectory);
        if (identity && (isJobTargetRoot(*identity) || isInsideAlready(*identity))) continue;
        const AncestorGuard inside(walkAncestors_, identity);
        BackupDirectory(std::move(subdirectory), TargetDir + kPathSeparator + Found.Name, FileTypes, IncludeSubdirs,
                        ReplaceAutomatically, ClearArchiveBit, Selection);
    }
    noteUnread(search.get());
}

void walkAhead(IAheadFileSystem& fs, const AheadJob& job, const AheadVisit& visit, const AheadEnter& enter,
               IEntryPrefilter* prefilter) {
    // The look-ahead keeps a search open per level as the walk does; deeper
    // than this, or than enter allows, it stops, and the rest of the job is
    // copied in turn.
    constexpr int kMaxDepth = 64;
    std::string jobTargetRoot = job.TargetDir;
    stripTrailingSeparator(jobTargetRoot);
    std::optional<FileIdentity> jobTargetIdentity;
    const auto isJobTargetRoot = [&](const FileIdentity& subdirectory) {
        if (!jobTargetIdentity) {
            jobTargetIdentity = fs.directoryIdentity(systemDirectoryPath(jobTargetRoot));
            if (!jobTargetIdentity) return false;
        }
        return subdirectory == *jobTargetIdentity;
    };
    // As the walk, the look-ahead never enters a directory it is inside.
    std::vector<FileIdentity> ancestors;
    if (const auto root = fs.directoryIdentity(systemDirectoryPath(job.SourceDir))) ancestors.push_back(*root);
    const auto walk = [&](const auto& self, std::string SourceDir, std::string TargetDir, int depth) -> bool {
        if (depth > kMaxDepth) return false;
        stripTrailingSeparator(SourceDir);
        stripTrailingSeparator(TargetDir);
        if (sameDirectory(fs, SourceDir, TargetDir)) return true;
        if (enter && !enter(depth, TargetDir)) return false;
        bool going = true;
        forEachPattern(job.FileTypes, [&](std::string_view pattern) {
            pattern = pattern.substr(0, pattern.find('\0'));
            if (pattern.empty() || !going) return;
            const std::string pathPattern = SourceDir + kPathSeparator + std::string(pattern);
            const std::unique_ptr<IDirectorySearch> search =
                prefilter ? fs.findFirstWanted(pathPattern, kFilterFiles, *prefilter)
                          : fs.findFirst(pathPattern, kFilterFiles);
            TSearchRec Found;
            while (going && search && search->next(Found)) going = visit(SourceDir, TargetDir, Found);
        });
        if (!job.IncludeSubdirs || !going) return going;
        const std::unique_ptr<IDirectorySearch> search =
            fs.findFirst(SourceDir + kPathSeparator + "*", kFilterDirectories | kFilterSubdirectoriesOnly);
        TSearchRec Found;
        while (going && search && search->next(Found)) {
            if (Found.Attr != faDirectory && Found.Attr != (faDirectory | faReadOnly)) continue;
            if (Found.Name.empty() || Found.Name.front() == '.') continue;
            std::string subdirectory = SourceDir + kPathSeparator + Found.Name;
            const std::optional<FileIdentity> identity = fs.directoryIdentity(subdirectory);
            if (identity && (isJobTargetRoot(*identity) || isInsideAlready(ancestors, *identity))) continue;
            const AncestorGuard inside(ancestors, identity);
            going = self(self, std::move(subdirectory), TargetDir + kPathSeparator + Found.Name, depth + 1);
        }
        return going;
    };
    walk(walk, job.SourceDir, job.TargetDir, 1);
}

}  // namespace vu
