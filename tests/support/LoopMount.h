// A small ext4 file system in an image file, mounted by a loop device below
// a test's directory while it lives. Mounting needs root; a test that needs
// one skips when mounted() is false.
#pragma once

#include <string>

namespace vu::test {

class LoopMount {
public:
    // at: the mount point, made when missing; options: further mount options.
    LoopMount(const std::string& at, const std::string& options = "");
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return at_; }
    const std::string& image() const { return image_; }
    // The loop device's name ("loop3"), as /sys/fs/ext4 lists it.
    std::string device() const;
    // What the image file holds now, as the device has written it.
    std::string imageContent() const;
    // Lets the file system fail as a device error makes it fail: with
    // errors=remount-ro it turns read-only. False where the kernel offers no
    // such trigger.
    bool triggerError() const;
    // Remounts it read-only; false when that failed.
    bool remountReadOnly() const;

private:
    std::string at_;
    std::string image_;
    bool mounted_ = false;
};

}  // namespace vu::test
