// Internal to the POSIX layer: what a directory search can tell from the type
// that the directory lists for an entry, before any status call.
#pragma once

#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/posix/PosixAttributes.h"

namespace vu::posix {

// What the copy's target check needs of an entry: its time and size, and
// whether it is a directory or a symbolic link.
FileStatus timeAndSizeOf(const EntryStatus& entry);

// True when the entry type (a d_type value of readdir) alone keeps an entry
// out of a search that excludes the attribute bits excluded and, with
// directoriesOnly, lists directories of their own only. DT_UNKNOWN never
// does: such an entry has to be looked up.
bool passedOverByType(unsigned char type, int32_t excluded, bool directoriesOnly);

}  // namespace vu::posix
