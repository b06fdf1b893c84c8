#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/Drives.h"

namespace vu {

namespace {

// File systems that hold no files of the user's: the kernel's views of
// itself, memory-backed scratch space, container layers and packed images of
// installed software.
constexpr std::array<std::string_view, 33> kPseudoFileSystems = {
    "autofs",    "binfmt_misc", "bpf",       "cgroup",      "cgroup2",   "configfs",  "debugfs",
    "devpts",    "devtmpfs",    "efivarfs",  "fusectl",     "hugetlbfs", "mqueue",    "nsfs",
    "overlay",   "proc",        "pstore",    "ramfs",       "rpc_pipefs", "securityfs", "selinuxfs",
    "squashfs",  "sysfs",       "tmpfs",     "tracefs",     "nfsd",      "devfs",     "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs", "fuse.snapfuse", "aufs", "zsmalloc",
};

constexpr std::array<std::string_view, 11> kNetworkFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "fuse.sshfs",
};

// Mount tables write blank, tab, newline and backslash as \ooo.
std::string decodeOctalEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Device links name their labels with \xHH for characters unsafe in a name.
std::string decodeHexEscapes(std::string_view text) {
    std::string out;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> splitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool isPseudoFileSystem(std::string_view type) {
    return std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), type) != kPseudoFileSystems.end();
}

std::string resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Device node -> label, from the links the device manager keeps.
std::map<std::string, std::string> deviceLabels() {
    std::map<std::string, std::string> labels;
    const std::string folder = "/dev/disk/by-label";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return labels;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        labels[resolvedPath(folder + "/" + name)] = decodeHexEscapes(name);
    }
    ::closedir(dir);
    return labels;
}

bool isPrefixDirectory(std::string_view root, std::string_view path) {
    if (root == "/") return true;
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> fields = splitBlanks(text.substr(pos, end - pos));
        pos = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || dash == fields.end() || std::distance(fields.begin(), dash) < 6 ||
            std::distance(dash, fields.end()) < 3)
            continue;
        MountEntry entry;
        entry.mountedRoot = decodeOctalEscapes(fields[3]);
        entry.mountPoint = decodeOctalEscapes(fields[4]);
        entry.fileSystemType = decodeOctalEscapes(dash[1]);
        entry.source = decodeOctalEscapes(dash[2]);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

bool isNetworkFileSystem(std::string_view type) {
    return std::find(kNetworkFileSystems.begin(), kNetworkFileSystems.end(), type) != kNetworkFileSystems.end();
}

std::vector<Drive> drivesFromMounts(const std::vector<MountEntry>& mounts,
                                    const std::function<std::string(const MountEntry&)>& labelOf) {
    // A later mount on the same place hides the earlier one.
    std::map<std::string, const MountEntry*> visible;
    for (const MountEntry& mount : mounts) visible[mount.mountPoint] = &mount;

    Drive root{"/", "", false};
    std::vector<Drive> others;
    for (const auto& [point, mount] : visible) {
        if (point == "/") {
            root.label = labelOf(*mount);
            continue;
        }
        if (point.empty() || point[0] != '/' || mount->mountedRoot != "/" || isPseudoFileSystem(mount->fileSystemType))
            continue;
        others.push_back({point, labelOf(*mount), isNetworkFileSystem(mount->fileSystemType)});
    }
    // std::map gives the mount points in byte order already.
    std::vector<Drive> drives;
    drives.reserve(others.size() + 1);
    drives.push_back(std::move(root));
    std::move(others.begin(), others.end(), std::back_inserter(drives));
    return drives;
}

std::vector<Drive> systemDrives() {
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    const std::map<std::string, std::string> labels = deviceLabels();
    return drivesFromMounts(parseMountInfo(text.str()), [&labels](const MountEntry& mount) -> std::string {
        if (isNetworkFileSystem(mount.fileSystemType)) return mount.source;
        if (!mount.source.starts_with("/dev/")) return "";
        const auto found = labels.find(resolvedPath(mount.source));
        return found == labels.end() ? "" : found->second;
    });
}

std::string driveOfPath(const std::vector<Drive>& drives, std::string_view path) {
    std::string best = "/";
    if (path.empty() || path[0] != '/') return best;
    for (const Drive& drive : drives) {
        if (drive.root.size() > best.size() && isPrefixDirectory(drive.root, path)) best = drive.root;
    }
    return best;
}

}  // namespace vu
