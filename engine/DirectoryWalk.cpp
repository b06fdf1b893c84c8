#include "engine/DirectoryWalk.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace vu {
namespace {

constexpr std::string_view kAllFiles = "*.*";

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

template <class FileSystem>
class TreeWalk {
public:
    TreeWalk(FileSystem& fs, const JobRules& job, IWalkSteps& steps, std::string sourceRoot, std::string targetRoot)
        : fs_(fs), job_(job), steps_(steps), jobTargetRoot_(std::move(targetRoot)) {
        if (const auto root = fs_.directoryIdentity(systemDirectoryPath(sourceRoot))) ancestors_.push_back(*root);
    }

    void walk(const std::string& SourceDir, const std::string& TargetDir, int depth);
    bool stopped() const { return stopped_; }

private:
    bool goingOn() { return !stopped_ && steps_.going(); }
    // True when the subdirectory about to be entered is the job's target root.
    bool isJobTargetRoot(const FileIdentity& subdirectory);
    bool isInsideAlready(const FileIdentity& subdirectory) const {
        return std::find(ancestors_.begin(), ancestors_.end(), subdirectory) != ancestors_.end();
    }

    FileSystem& fs_;
    const JobRules& job_;
    IWalkSteps& steps_;
    // The job's target root, so that the walk passes over it when it lies
    // inside the source tree. Its identity is unknown while the target does
    // not exist yet; the first copy of the job may create it.
    const std::string jobTargetRoot_;
    std::optional<FileIdentity> jobTargetIdentity_;
    // The directories the walk is inside, from the job's source root down to
    // the one being walked, by identity.
    std::vector<FileIdentity> ancestors_;
    bool stopped_ = false;
};

template <class FileSystem>
bool TreeWalk<FileSystem>::isJobTargetRoot(const FileIdentity& subdirectory) {
    // The first copy of a job usually creates its target, so a target that is
    // missing is looked up again until it exists; it cannot be entered before.
    if (!jobTargetIdentity_) {
        jobTargetIdentity_ = fs_.directoryIdentity(systemDirectoryPath(jobTargetRoot_));
        if (!jobTargetIdentity_) return false;
    }
    return subdirectory == *jobTargetIdentity_;
}

template <class FileSystem>
void TreeWalk<FileSystem>::walk(const std::string& SourceDir, const std::string& TargetDir, int depth) {
    if (!goingOn()) return;
    if (sameDirectory(fs_, SourceDir, TargetDir)) {
        steps_.sameDirectory(SourceDir, TargetDir);
        return;
    }
    if (!steps_.enter(depth, SourceDir, TargetDir)) {
        stopped_ = true;
        return;
    }

    // A search that could not list the directory leaves its files out: that
    // is said once, and nothing more of the directory is tried.
    bool unread = false;
    const auto noteUnread = [&](const IDirectorySearch* search) {
        if (unread || !search || !goingOn() || search->error() == 0) return;
        steps_.unreadDirectory(SourceDir, search->error());
        unread = true;
    };

    // Entries are handed on while their search is open: no list of a
    // directory is ever held, whatever its size.
    forEachPattern(job_.FileTypes, [&](std::string_view pattern) {
        // The system reads a path up to its first NUL byte, and so does the walk.
        pattern = pattern.substr(0, pattern.find('\0'));
        // An empty pattern matches nothing; its search is spared.
        if (pattern.empty() || !goingOn() || unread) return;
        IEntryPrefilter* const prefilter = steps_.beginFilePass(SourceDir, TargetDir);
        const std::string pathPattern = SourceDir + kPathSeparator + std::string(pattern);
        const std::unique_ptr<IDirectorySearch> search = prefilter
                                                             ? fs_.findFirstWanted(pathPattern, kFilterFiles, *prefilter)
                                                             : fs_.findFirst(pathPattern, kFilterFiles);
        TSearchRec Found;
        while (search && goingOn() && search->next(Found))
            if (!steps_.file(SourceDir, TargetDir, Found)) stopped_ = true;
        noteUnread(search.get());
    });

    if (!job_.IncludeSubdirs || !goingOn() || unread) return;

    // Only directories can be entered: the files of the directory, by far the
    // most entries, are passed over by their type without a status call.
    const std::unique_ptr<IDirectorySearch> search =
        fs_.findFirst(SourceDir + kPathSeparator + "*", kFilterDirectories | kFilterSubdirectoriesOnly);
    TSearchRec Found;
    while (search && goingOn() && search->next(Found)) {
        // Exact values: a directory with the archive bit (48), a symbolic link
        // to one (1040) or any further bit is not entered. The leading "."
        // passes over "." and ".." and every dot directory.
        if (Found.Attr != faDirectory && Found.Attr != (faDirectory | faReadOnly)) continue;
        if (Found.Name.empty() || Found.Name.front() == '.') continue;
        const std::string subdirectory = SourceDir + kPathSeparator + Found.Name;
        // The job's own target inside its source tree: entering it would copy
        // the copies again, one level deeper on every run. A directory the
        // walk is already inside (a bind mount, a loop of the file system)
        // would never end. One that has gone since it was listed is entered,
        // and its search tells.
        const std::optional<FileIdentity> identity = fs_.directoryIdentity(subdirectory);
        if (identity && (isJobTargetRoot(*identity) || isInsideAlready(*identity))) continue;
        const AncestorGuard inside(ancestors_, identity);
        walk(subdirectory, TargetDir + kPathSeparator + Found.Name, depth + 1);
    }
    noteUnread(search.get());
}

}  // namespace

void stripTrailingSeparator(std::string& dir) {
    if (!dir.empty() && dir.back() == kPathSeparator) dir.pop_back();
}

template <class FileSystem>
bool walkJobTree(FileSystem& fs, const JobRules& job, IWalkSteps& steps) {
    std::string SourceDir = job.SourceDir;
    std::string TargetDir = job.TargetDir;
    stripTrailingSeparator(SourceDir);
    stripTrailingSeparator(TargetDir);
    TreeWalk<FileSystem> walk(fs, job, steps, SourceDir, TargetDir);
    walk.walk(SourceDir, TargetDir, 1);
    return !walk.stopped();
}

template bool walkJobTree<IFileSystem>(IFileSystem&, const JobRules&, IWalkSteps&);
template bool walkJobTree<IAheadFileSystem>(IAheadFileSystem&, const JobRules&, IWalkSteps&);

std::pair<std::string, std::string> targetRootAndBelow(std::string root, const std::string& targetDir) {
    if (!root.empty() && root.back() == kPathSeparator) root.pop_back();
    if (targetDir.size() > root.size() + 1 && targetDir.compare(0, root.size(), root) == 0 &&
        targetDir[root.size()] == kPathSeparator)
        return {root, targetDir.substr(root.size() + 1)};
    return {targetDir, std::string()};
}

}  // namespace vu
