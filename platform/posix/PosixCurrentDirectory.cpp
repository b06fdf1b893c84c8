// The POSIX side of the program's current directory.
#include <unistd.h>

#include "platform/CurrentDirectory.h"
#include "platform/FileSystem.h"

namespace vu {

bool isAbsoluteSystemPath(const std::string& path) { return !path.empty() && path[0] == kPathSeparator; }

// The start directory is not kept busy either: the data files are addressed
// by their full paths, and nothing resolves against the working directory
// once the current directory is set. The root can always be entered.
void leaveStartDirectory() noexcept {
    if (::chdir("/") != 0) return;
}

}  // namespace vu
