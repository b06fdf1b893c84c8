// The drives of the directory chooser, and what it lists of one directory.
// On POSIX a drive is the mount point of a file system a user would call a
// drive; the root file system stands where Windows has drive C.
#pragma once

#include <functional>
#include <optional>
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

// The root of the drive that stands where Windows has drive C ("/", the root
// file system, on POSIX): the drive a directory chooser starts on.
std::string systemDriveRoot();

// The drives of this machine. Reads the mount table and the device labels
// only: no mount point is looked at, so a network server that went away
// cannot hold up the list.
std::vector<Drive> systemDrives();

// The drive of a path: the listed mount point that is the longest prefix of
// the path, component by component; a text that is not absolute belongs to
// "/". drives must hold "/".
std::string driveOfPath(const std::vector<Drive>& drives, std::string_view path);

// The mount points that a file-system table (the text of /etc/fstab) lists,
// whatever their options: noauto, nofail and systemd's automounts count as
// much as the rest. Comments, swap and entries without an absolute mount
// point are left out; octal escapes are decoded, a trailing "/" dropped.
std::vector<std::string> parseFstabMountPoints(std::string_view text);

// The drive that should hold absolutePath but is not there, or nothing. A
// drive is missing when the path lies at or below a mount point that the
// table lists but that is not mounted now, or below /media/<user>/<name> or
// /run/media/<user>/<name>, where desktops mount removable disks, with
// nothing mounted there. A mount point whose last mount is an automount
// (autofs) has nothing mounted yet. The drive named is the outermost one
// missing. absolutePath is absolute and without "." or ".." steps.
std::optional<std::string> missingDriveOfPath(std::string_view absolutePath,
                                              const std::vector<std::string>& listedMountPoints,
                                              const std::vector<MountEntry>& mounts);

// Where the platform reads which drives there are: the files of the system
// (on POSIX the file-system table and the kernel's mount table); empty on a
// system that keeps no such tables.
struct MountTables {
    std::string fileSystemTable;
    std::string mountTable;
};

// missingDriveOfPath for a path of this machine, as the tables tell it. A
// relative path is taken from the current directory, symbolic links of the
// part that exists are followed. An automount point that the path would
// reach is entered once, so that a drive that is there gets mounted, before
// it counts as missing.
std::optional<std::string> missingDriveOfTarget(const MountTables& tables, const std::string& path);

}  // namespace vu
