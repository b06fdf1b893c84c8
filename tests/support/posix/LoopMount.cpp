/*
 * Builds a file system in an image file beside the mount point by running system tools, and undoes
 * that in the destructor. The constructor stops at the first step that fails and leaves mounted_
 * false.
 */
#include "support/LoopMount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/TempDir.h"

namespace vu::test {
namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

LoopMount::LoopMount(const std::string& at, const std::string& options) : at_(at), image_(at + ".img") {
    if (::geteuid() != 0) return;
    ::mkdir(at.c_str(), 0755);
    // -F makes mkfs.ext4 accept a plain file instead of a block device.
    if (!run("truncate -s 32M '" + image_ + "'") || !run("mkfs.ext4 -q -F '" + image_ + "'")) return;
    const std::string all = options.empty() ? "loop" : "loop," + options;
    mounted_ = run("mount -o " + all + " '" + image_ + "' '" + at + "'");
}

LoopMount::~LoopMount() {
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    ::unlink(image_.c_str());
}

std::string LoopMount::device() const {
    // The mount table names the loop device of the mount point.
    std::ifstream mounts("/proc/self/mounts");
    std::string source, point, rest;
    // A line "/dev/loop3 /tmp/x ext4 ..." gives "loop3" for the mount point /tmp/x.
    while (mounts >> source >> point && std::getline(mounts, rest))
        if (point == at_ && source.rfind("/dev/", 0) == 0) return source.substr(5);
    return {};
}

std::string LoopMount::imageContent() const { return readFile(image_); }

bool LoopMount::triggerError() const {
    const std::string trigger = "/sys/fs/ext4/" + device() + "/trigger_fs_error";
    if (::access(trigger.c_str(), W_OK) != 0) return false;
    std::ofstream(trigger) << "test";
    return true;
}

bool LoopMount::remountReadOnly() const {
    // A remount ignores source and type, so both may be null.
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace vu::test
