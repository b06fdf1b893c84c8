// The MS-DOS packing of a local date and time, as TSearchRec::Time and
// FileStatus::Time carry it.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace vu {

// A local date and time packed in the MS-DOS format (two-second resolution),
// clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
int32_t packDosTime(const LocalDateTime& t);

}  // namespace vu
