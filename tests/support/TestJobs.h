// Job records for tests.
#pragma once

#include <string>

#include "catalogue/BackupJob.h"

namespace vu::test {

// A job over the whole source tree ("*.*;", with subdirectories, every file)
// that replaces existing copies without asking; the unused bytes are zero.
TBackupJob makeTestJob(const std::string& name, const std::string& source, const std::string& target,
                       bool active = true);

}  // namespace vu::test
