// The POSIX reading of the engine's directory texts.
#include "platform/FileSystem.h"

namespace vu {

std::string systemDirectoryPath(const std::string& strippedDirectory) {
    return strippedDirectory.empty() ? std::string(1, kPathSeparator) : strippedDirectory;
}

}  // namespace vu
