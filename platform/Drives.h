// The drives of the directory chooser, and what it lists of one directory.
// On POSIX a drive is the mount point of a file system a user would call a
// drive; the root file system stands where Windows has drive C.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vu {

struct Drive {
    std::string root;   // the mount point, "/" for the root file system
    std::string label;  // the volume's label or a network share's name; may be empty
    bool network = false;
};

// One line of the mount table as the kernel describes it.
struct MountEntry {
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;       // the device or the network share
    std::string mountedRoot;  // the part of the file system mounted there, "/" unless a bind mount
};

// Parses the text of /proc/self/mountinfo; octal escapes in paths are decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// True for a network file system, whose mount may hang when the server is gone.
bool isNetworkFileSystem(std::string_view type);

// The drives among the mounts: "/" first, then the mount points of real file
// systems in sorted order. Pseudo file systems, bind mounts of parts of a
// file system and mounts hidden by a later mount on the same place are left
// out. labelOf gives the label of a mount's source, or "".
std::vector<Drive> drivesFromMounts(const std::vector<MountEntry>& mounts,
                                    const std::function<std::string(const MountEntry&)>& labelOf);

// The drives of this machine. Reads the mount table and the device labels
// only: no mount point is looked at, so a network server that went away
// cannot hold up the list.
std::vector<Drive> systemDrives();

// The drive of a path: the listed mount point that is the longest prefix of
// the path, component by component; a text that is not absolute belongs to
// "/". drives must hold "/".
std::string driveOfPath(const std::vector<Drive>& drives, std::string_view path);

}  // namespace vu
