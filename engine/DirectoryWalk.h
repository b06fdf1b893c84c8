// The walk over one job's source tree: the pattern passes over the files of
// each directory, then the subdirectories, depth first. Its rules (which
// patterns, which files and which directories it comes to, and where it ends)
// are kept here once; what it does with them is its caller's: the run copies
// each file in turn, the look-ahead copies ahead of it.
#pragma once

#include <string>
#include <utility>

#include "engine/JobRules.h"
#include "platform/FileSystem.h"

namespace vu {

// What a walk does at its steps.
class IWalkSteps {
public:
    virtual ~IWalkSteps() = default;
    // Asked before every directory, every file and every subdirectory: once
    // false, nothing more is handed on or entered.
    virtual bool going() = 0;
    // Source and target name the same directory: it is passed over, its
    // subdirectories too.
    virtual void sameDirectory(const std::string& SourceDir, const std::string& TargetDir) = 0;
    // Before the searches of a directory at depth (the job's source directory
    // is 1); false ends the walk.
    virtual bool enter(int depth, const std::string& SourceDir, const std::string& TargetDir) = 0;
    // Before each pass over the files of SourceDir whose copies go to
    // TargetDir: the prefilter of its search, or nothing.
    virtual IEntryPrefilter* beginFilePass(const std::string& SourceDir, const std::string& TargetDir) = 0;
    // A file the walk hands on; false ends the walk.
    virtual bool file(const std::string& SourceDir, const std::string& TargetDir, const TSearchRec& Found) = 0;
    // A search could not list SourceDir: the rest of that directory, its
    // later passes and its subdirectories, is left out.
    virtual void unreadDirectory(const std::string& SourceDir, int code) = 0;
};

// One separator only: the root "/" becomes "", and the searches put the
// separator back.
void stripTrailingSeparator(std::string& dir);

// Walks the job's tree through fs, an IFileSystem or an IAheadFileSystem.
// False when a step ended it.
template <class FileSystem>
bool walkJobTree(FileSystem& fs, const JobRules& job, IWalkSteps& steps);

// A target directory of the job's walk as the target root (its trailing
// separator dropped) and the path below it, as target directories are
// opened from the root; a directory not below the root is a root of its own.
std::pair<std::string, std::string> targetRootAndBelow(std::string root, const std::string& targetDir);

}  // namespace vu
