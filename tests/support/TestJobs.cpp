/*
 * Zeroes the whole record before any field is set, so bytes no assignment reaches stay zero;
 * clearing it later would wipe the name and both directories.
 */
#include "support/TestJobs.h"

#include <cstring>

namespace vu::test {

TBackupJob makeTestJob(const std::string& name, const std::string& source, const std::string& target, bool active) {
    TBackupJob job;
    std::memset(&job, 0, sizeof job);
    job.Name.assign(name);
    job.Active = active ? 1 : 0;
    job.SourceDir.assign(source);
    job.TargetDir.assign(target);
    job.IncludeSubdirs = 1;
    job.Selection = selAll;
    job.ReplaceAutomatically = 1;
    job.FileTypes.assign("*.*;");
    return job;
}

}  // namespace vu::test
