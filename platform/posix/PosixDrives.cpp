/*
 * Turns the text of the mount tables into the list of drives, finds the drive a path lies on, and
 * tells whether the drive a path is expected on is missing. Tables are read whole, cut into fields
 * at blanks and only then unescaped, and the decisions are made on the resulting entries. For the
 * drive list, labels come from device links or, for network mounts, from the mount source. The
 * check for a missing drive resolves the target first, compares expected with present mount
 * points, and reads the mount table again if it entered an automount. Nothing is cached between
 * calls.
 */
#include <dirent.h>
#include <fcntl.h>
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
#include "platform/posix/PosixFileSystem.h"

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

// Types are compared whole, so "fuse.sshfs" matches here while a plain "fuse" does not.
constexpr std::array<std::string_view, 11> kNetworkFileSystems = {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "fuse.sshfs",
};

// Mount tables write blank, tab, newline and backslash as \ooo.
std::string decodeOctalEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        // All three digits must lie within the text; a backslash followed by anything else, or too
        // near the end, is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) && isOctal(text[i + 2]) &&
            isOctal(text[i + 3])) {
            // Three bits a digit: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            // With the loop's own step this passes the whole escape, so a decoded backslash is not
            // read again: \134040 becomes the text \040.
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
    // The -1 for a character that is no hex digit lets the same helper both check an escape and
    // decode it.
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            // For example \x20 gives 2 * 16 + 0 = 32, a blank.
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The fields are views into line, so its text must outlive them. Runs of blanks count as one
// separator and give no empty fields. A tab does not separate; a caller whose text may hold tabs
// replaces them first.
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

// Falls back to the path as given when it cannot be resolved. Labels are matched by this form on
// both sides, the link's target and the mount's source, so that different names of one device node
// meet.
std::string resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Device node -> label, from the links the device manager keeps.
std::map<std::string, std::string> deviceLabels() {
    std::map<std::string, std::string> labels;
    const std::string folder = "/dev/disk/by-label";
    DIR* dir = ::opendir(folder.c_str());
    // Without the folder there are simply no labels, and the drives are still listed.
    if (!dir) return labels;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The link is followed by its raw name, as it stands in the folder; only the label shown
        // is decoded. If two links lead to one node, the one read last wins.
        labels[resolvedPath(folder + "/" + name)] = decodeHexEscapes(name);
    }
    ::closedir(dir);
    return labels;
}

// Compares whole path components: /mnt/a holds /mnt/a and /mnt/a/x, but not /mnt/ab. A root other
// than "/" must come without a trailing slash, or the paths below it would not match.
bool isPrefixDirectory(std::string_view root, std::string_view path) {
    if (root == "/") return true;
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// Reads until the stream ends instead of asking for a size, since files of procfs report a length
// of 0. A file that cannot be opened gives an empty text, which the parsers turn into no entries.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The path absolute and without ".", ".." or doubled separators, by its text.
std::string lexicallyAbsolute(const std::string& path) {
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
        char cwd[PATH_MAX];
        whole = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "/" + whole;
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The last round may start right at the end, after a trailing slash; its part is empty and is
    // skipped.
    while (pos <= whole.size()) {
        std::size_t end = whole.find('/', pos);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root ".." stays at the root: /../a becomes /a. Elsewhere it drops the part
            // before it by text, even where that part is a symbolic link.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The path with the symbolic links of its existing part followed; the part
// that does not exist yet is kept as it is.
std::string resolvedExistingPart(const std::string& absolute) {
    std::string head = absolute, tail;
    while (true) {
        char buffer[PATH_MAX];
        // Moves one component at a time from head to tail until head exists. If /mnt/usb links to
        // /media/d and has no "new", then /mnt/usb/new/x ends with head /mnt/usb and tail /new/x,
        // giving /media/d/new/x.
        if (::realpath(head.c_str(), buffer)) {
            const std::string resolved = buffer;
            return tail.empty() ? resolved : (resolved == "/" ? "" : resolved) + tail;
        }
        const std::size_t slash = head.rfind('/');
        // Ends the loop when there is nothing left to shorten; the path is then returned
        // unchanged.
        if (slash == std::string::npos || head == "/") return absolute;
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

}  // namespace

std::vector<std::string> parseFstabMountPoints(std::string_view text) {
    std::vector<std::string> points;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // A copy, because the tabs in it are replaced; the fields below point into it and are
        // valid only for this round.
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        std::replace(line.begin(), line.end(), '\t', ' ');
        const std::vector<std::string_view> fields = splitBlanks(line);
        // source mount-point type options [dump [pass]]
        if (fields.size() < 3 || fields[0].starts_with("#") || fields[2] == "swap") continue;
        // Decoded after the split: a mount point written /mnt/my\040disk would otherwise fall into
        // two fields.
        std::string point = decodeOctalEscapes(fields[1]);
        if (point.empty() || point[0] != '/') continue;
        while (point.size() > 1 && point.back() == '/') point.pop_back();
        // Trailing slashes are gone by here, except for "/" itself, as isPrefixDirectory needs it.
        points.push_back(std::move(point));
    }
    return points;
}

// Expects an absolute path with its links already resolved, since everything here is compared as
// text. Gives the mount point that should hold the path but does not, or nothing.
std::optional<std::string> missingDriveOfPath(std::string_view path, const std::vector<std::string>& listedMountPoints,
                                              const std::vector<MountEntry>& mounts) {
    // What holds the path now: the deepest mount point above it with a file
    // system of its own there, not only an automount waiting to be entered.
    std::map<std::string, const MountEntry*> visible;
    // A later entry replaces an earlier one on the same place, so a file system mounted over its
    // automount counts, and not the automount beneath.
    for (const MountEntry& mount : mounts) visible[mount.mountPoint] = &mount;
    std::string holder = "/";
    for (const auto& [point, mount] : visible) {
        if (mount->fileSystemType != "autofs" && point.size() > holder.size() && isPrefixDirectory(point, path))
            holder = point;
    }

    std::vector<std::string> expected = listedMountPoints;
    // Desktops mount a removable disk at /media/<user>/<name> or
    // /run/media/<user>/<name> when it is plugged in, and nowhere else.
    for (const std::string_view base : {std::string_view("/media/"), std::string_view("/run/media/")}) {
        if (!path.starts_with(base)) continue;
        const std::string_view rest = path.substr(base.size());
        const std::size_t userEnd = rest.find('/');
        // /media/u and /media/u/ name no disk yet, so nothing is expected there.
        if (userEnd == 0 || userEnd == std::string_view::npos || userEnd + 1 == rest.size()) continue;
        const std::size_t nameEnd = rest.find('/', userEnd + 1);
        // For /media/u/stick/a the base has 7 characters and the name ends at 7 in the rest, so
        // the first 14 are taken: /media/u/stick. Without a further slash the path is the disk
        // itself.
        expected.emplace_back(path.substr(0, base.size() + (nameEnd == std::string_view::npos ? rest.size() : nameEnd)));
    }

    // A drive expected deeper than what holds the path is not mounted.
    std::optional<std::string> missing;
    for (const std::string& point : expected) {
        // Holder and point both lie above the path, so the longer one is the deeper one; a point
        // no longer than the holder is either mounted or covered by a deeper mount.
        if (point == "/" || point.size() <= holder.size() || !isPrefixDirectory(point, path)) continue;
        // The outermost missing drive is reported: with /data and /data/sub both absent, it is
        // /data.
        if (!missing || point.size() < missing->size()) missing = point;
    }
    return missing;
}

std::optional<std::string> missingDriveOfTarget(const MountTables& tables, const std::string& path) {
    // Made absolute first, because realpath cannot follow a ".." behind a part that does not
    // exist.
    const std::string target = resolvedExistingPart(lexicallyAbsolute(path));
    const std::vector<std::string> listed = parseFstabMountPoints(readWholeFile(tables.fileSystemTable));
    std::vector<MountEntry> mounts = parseMountInfo(readWholeFile(tables.mountTable));
    // This first look keeps automounts from being entered when nothing is missing.
    std::optional<std::string> missing = missingDriveOfPath(target, listed, mounts);
    if (!missing) return missing;
    // An automount is mounted by entering it: a drive that is there gets
    // its file system now, one that is not stays missing.
    bool entered = false;
    for (const MountEntry& mount : mounts) {
        // Only automounts above the target are entered, so that unrelated drives are not woken.
        if (mount.fileSystemType != "autofs" || !isPrefixDirectory(mount.mountPoint, target)) continue;
        const int fd = ::open(mount.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            entered = true;
        }
    }
    if (!entered) return missing;
    mounts = parseMountInfo(readWholeFile(tables.mountTable));
    // The target is resolved again, as links inside a file system mounted just now can be followed
    // only from here on.
    return missingDriveOfPath(resolvedExistingPart(target), listed, mounts);
}

std::optional<std::string> PosixFileSystem::missingTargetDrive(const std::string& path) {
    return missingDriveOfTarget(mountTables, path);
}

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
        // Six fixed fields come before the dash and optional ones may push it further right, so it
        // is searched for. In "36 25 8:1 / /data rw - ext4 /dev/sda1 rw" it stands at index 6,
        // with type and source behind it; the last test makes dash[1] and dash[2] readable.
        if (fields.size() < 6 || dash == fields.end() || std::distance(fields.begin(), dash) < 6 ||
            std::distance(dash, fields.end()) < 3)
            continue;
        MountEntry entry;
        entry.mountedRoot = decodeOctalEscapes(fields[3]);
        entry.mountPoint = decodeOctalEscapes(fields[4]);
        entry.fileSystemType = decodeOctalEscapes(dash[1]);
        entry.source = decodeOctalEscapes(dash[2]);
        // The order of the table is kept, because the callers let a later mount hide an earlier
        // one.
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

    // The root is listed even if the table is empty or unreadable, and whatever its file system
    // type is, container layers included.
    Drive root{"/", "", false};
    std::vector<Drive> others;
    for (const auto& [point, mount] : visible) {
        if (point == "/") {
            root.label = labelOf(*mount);
            continue;
        }
        // A mount whose root is not "/" shows only a part of a file system, as a bind mount of a
        // folder does, and is not listed as a drive.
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

std::string systemDriveRoot() { return std::string(1, kPathSeparator); }

// The mount table is the one under /proc/self, so it holds the mounts as this process sees them.
MountTables posix::systemMountTables() { return {"/etc/fstab", "/proc/self/mountinfo"}; }

std::vector<Drive> systemDrives() {
    const std::string text = readWholeFile(posix::systemMountTables().mountTable);
    const std::map<std::string, std::string> labels = deviceLabels();
    return drivesFromMounts(parseMountInfo(text), [&labels](const MountEntry& mount) -> std::string {
        if (isNetworkFileSystem(mount.fileSystemType)) return mount.source;
        if (!mount.source.starts_with("/dev/")) return "";
        // Resolved like the keys of the map: a source under /dev/mapper is commonly a link, while
        // the map knows the node behind it.
        const auto found = labels.find(resolvedPath(mount.source));
        return found == labels.end() ? "" : found->second;
    });
}

// The deepest root above the path wins, whatever the order of the drives: with /mnt and /mnt/a
// listed, /mnt/a/x lies on /mnt/a and /mnt/ab on /mnt. Links and ".." are not followed, and a
// relative or empty path counts as the root's.
std::string driveOfPath(const std::vector<Drive>& drives, std::string_view path) {
    std::string best = "/";
    if (path.empty() || path[0] != '/') return best;
    for (const Drive& drive : drives) {
        if (drive.root.size() > best.size() && isPrefixDirectory(drive.root, path)) best = drive.root;
    }
    return best;
}

}  // namespace vu
