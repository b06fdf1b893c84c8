#include "platform/CurrentDirectory.h"

#include <mutex>

#include "platform/FileSystem.h"

namespace vu {
namespace {

// The chooser sets it while a run may be resolving paths on other threads.
std::mutex currentMutex;
std::string current;

}  // namespace

std::string programCurrentDirectory() {
    const std::lock_guard lock(currentMutex);
    return current;
}

void setProgramCurrentDirectory(const std::string& absoluteDirectory) {
    bool first = false;
    {
        const std::lock_guard lock(currentMutex);
        first = current.empty() && !absoluteDirectory.empty();
        current = absoluteDirectory;
    }
    if (first) leaveStartDirectory();
}

SystemPath::SystemPath(const std::string& path) : path_(path) {
    // Nearly every path of a run is absolute: those cost no lock and no copy.
    if (path.empty() || isAbsoluteSystemPath(path)) return;
    const std::lock_guard lock(currentMutex);
    if (current.empty()) return;
    joined_.reserve(current.size() + 1 + path.size());
    joined_ = current;
    if (joined_.back() != kPathSeparator) joined_ += kPathSeparator;
    joined_ += path;
}

}  // namespace vu
