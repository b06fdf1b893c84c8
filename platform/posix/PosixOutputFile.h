// Internal to the POSIX layer: the output file's second way of keeping its
// guarantees.
#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace vu::posix {

// An output file that is written under a temporary name in the target's
// directory and renamed to the target's name at the close: what
// createForWriting falls back to where the file system has no unnamed files,
// and reachable on its own so that it is tested on the file systems that
// have them. throws EInOutError
std::unique_ptr<IOutputFile> createUnderTemporaryName(const std::string& path, Durability durability,
                                                      TargetHint hint = TargetHint::None);

}  // namespace vu::posix
