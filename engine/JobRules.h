// A job's rules as the run hands them down the walk to every file: the
// fields of the job, the texts without a length limit. The walk goes by them
// and so does the look-ahead, which follows it.
#pragma once

#include <cstdint>
#include <string>

namespace vu {

struct JobRules {
    // As the job names them, a trailing separator included.
    std::string SourceDir;
    std::string TargetDir;
    std::string FileTypes;
    uint8_t IncludeSubdirs = 0;
    uint8_t ReplaceAutomatically = 0;
    uint8_t ClearArchiveBit = 0;
    uint8_t Selection = 0;
};

}  // namespace vu
