// The backup job record exactly as the job file stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "catalogue/ShortString.h"

namespace vu {

enum TFileSelection : uint8_t {
    selAll = 0,
    selArchiveBit = 1,
    selNewer = 2,
    selLarger = 3,
};

struct TBackupJob {
    ShortString<40> Name;
    uint8_t Active;
    ShortString<100> SourceDir;
    ShortString<100> TargetDir;
    uint8_t IncludeSubdirs;
    uint8_t Selection;  // a TFileSelection value; any byte may be stored
    uint8_t ReplaceAutomatically;
    uint8_t ClearArchiveBit;
    ShortString<100> FileTypes;
};

// The record is written to disk byte for byte as it lies in memory.
static_assert(std::is_trivially_copyable_v<TBackupJob>);
static_assert(std::is_standard_layout_v<TBackupJob>);
static_assert(sizeof(TBackupJob) == 349);
static_assert(offsetof(TBackupJob, Name) == 0);
static_assert(offsetof(TBackupJob, Active) == 41);
static_assert(offsetof(TBackupJob, SourceDir) == 42);
static_assert(offsetof(TBackupJob, TargetDir) == 143);
static_assert(offsetof(TBackupJob, IncludeSubdirs) == 244);
static_assert(offsetof(TBackupJob, Selection) == 245);
static_assert(offsetof(TBackupJob, ReplaceAutomatically) == 246);
static_assert(offsetof(TBackupJob, ClearArchiveBit) == 247);
static_assert(offsetof(TBackupJob, FileTypes) == 248);

inline constexpr std::size_t kJobRecordSize = sizeof(TBackupJob);

}  // namespace vu
