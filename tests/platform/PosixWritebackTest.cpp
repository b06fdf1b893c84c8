// The background sync of the file systems that copies made in turn are
// written to: when it syncs, what it hands to the closing sync, and that it
// lets go of a file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/Processors.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixWriteback.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

using namespace std::chrono_literals;
using posix::BackgroundWriteback;

constexpr auto kInterval = 50ms;

// The descriptors of this process open on path.
int descriptorsOn(const std::string& path) {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        count += n > 0 && std::string(target, static_cast<std::size_t>(n)) == path;
    }
    ::closedir(dir);
    return count;
}

// The threads of this process.
int threadsOfProcess() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Counts the syncs; each gives the next scripted result (0 when none is left).
class ScriptedSync {
public:
    BackgroundWriteback::SyncCall call() {
        return [this](int fd) {
            struct stat st {};
            EXPECT_EQ(::fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            const std::lock_guard lock(mutex_);
            ++count_;
            if (next_ < results.size()) return results[next_++];
            return 0;
        };
    }
    int count() const {
        const std::lock_guard lock(mutex_);
        return count_;
    }
    std::vector<int> results;

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::size_t next_ = 0;
};

class PosixWritebackTest : public testing::Test {
protected:
    void SetUp() override {
        dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(dirFd, &st), 0);
        device = st.st_dev;
    }
    void TearDown() override { ::close(dirFd); }

    TempDir dir;
    int dirFd = -1;
    dev_t device = 0;
    ScriptedSync sync;
};

TEST_F(PosixWritebackTest, CopiesOfAnIntervalAreSyncedTogetherAndNothingWithoutCopies) {
    // Long enough that the copies below fall into one interval on a busy machine.
    constexpr auto kLongInterval = 200ms;
    BackgroundWriteback writeback(kLongInterval, sync.call());
    std::this_thread::sleep_for(3 * kLongInterval);
    EXPECT_EQ(sync.count(), 0);

    for (int i = 0; i < 100; ++i) writeback.noteWritten(dirFd, device);
    ASSERT_TRUE(waitFor([&] { return sync.count() >= 1; }));
    std::this_thread::sleep_for(3 * kLongInterval);
    EXPECT_EQ(sync.count(), 1);

    writeback.noteWritten(dirFd, device);
    EXPECT_TRUE(waitFor([&] { return sync.count() == 2; }));
}

TEST_F(PosixWritebackTest, TheClosingSyncTakesOverTheFirstFailureOnce) {
    sync.results = {EIO, ENOSPC};
    BackgroundWriteback writeback(kInterval, sync.call());
    writeback.noteWritten(dirFd, device);
    ASSERT_TRUE(waitFor([&] { return sync.count() == 1; }));
    writeback.noteWritten(dirFd, device);
    ASSERT_TRUE(waitFor([&] { return sync.count() == 2; }));

    EXPECT_EQ(writeback.takeOver(device), EIO);
    EXPECT_EQ(writeback.takeOver(device), 0);
    // Another file system knows nothing of it.
    EXPECT_EQ(writeback.takeOver(device + 1), 0);
}

TEST_F(PosixWritebackTest, FileSystemIsLetGoByTheClosingSyncOrWhenIdle) {
    const int before = descriptorsOn(dir.path());
    {
        BackgroundWriteback writeback(kInterval, sync.call());
        writeback.noteWritten(dirFd, device);
        EXPECT_EQ(descriptorsOn(dir.path()), before + 1);
        EXPECT_EQ(writeback.takeOver(device), 0);
        EXPECT_EQ(descriptorsOn(dir.path()), before);

        // No copies for a few intervals after its last sync: let go too.
        writeback.noteWritten(dirFd, device);
        ASSERT_TRUE(waitFor([&] { return sync.count() >= 1; }));
        EXPECT_TRUE(waitFor([&] { return descriptorsOn(dir.path()) == before; }));
        // A new copy takes it up again.
        writeback.noteWritten(dirFd, device);
        EXPECT_EQ(descriptorsOn(dir.path()), before + 1);
    }
    EXPECT_EQ(descriptorsOn(dir.path()), before);
}

TEST_F(PosixWritebackTest, ClosingSyncWaitsForABackgroundSyncInProgress) {
    std::atomic<bool> inSync{false}, release{false};
    BackgroundWriteback writeback(kInterval, [&](int) {
        inSync = true;
        while (!release) std::this_thread::sleep_for(1ms);
        return EIO;
    });
    writeback.noteWritten(dirFd, device);
    ASSERT_TRUE(waitFor([&] { return inSync.load(); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(5 * kInterval);
        release = true;
    });
    // The failure of the sync still in progress reaches the closing sync.
    EXPECT_EQ(writeback.takeOver(device), EIO);
    EXPECT_TRUE(release.load());
    releaser.join();
}

TEST(PosixWritebackOfCopies, TheClosingSyncOfATargetRootLetsGoOfEveryFileSystemItsCopiesWentTo) {
    // The run syncs a job's target root only; a directory below it may lie on
    // another device (a file system mounted there, a subvolume of its own).
    // What a background sync met there belongs to that closing sync, and the
    // file system is let go with it, not held on after the run.
    if (usableProcessors() <= 1) GTEST_SKIP() << "a single usable processor: the copies wait for the closing sync";
    ASSERT_NE(BackgroundWriteback::forCopies(), nullptr)
        << "no background sync on " << usableProcessors() << " usable processors";
    TempDir tmp;
    const std::string root = tmp / "dst";
    ASSERT_EQ(::mkdir(root.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "/mnt").c_str(), 0777), 0);
    const bool mounted = ::mount("none", (root + "/mnt").c_str(), "tmpfs", 0, "size=1m") == 0;
    struct Unmount {
        std::string path;
        bool mounted;
        ~Unmount() {
            if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{root + "/mnt", mounted};

    PosixFileSystem fs;
    const struct {
        const char* below;
        bool needsMount;
    } rows[] = {{"", false}, {"a/b", false}, {"mnt", true}, {"mnt/c", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.below);
        if (row.needsMount && !mounted) continue;
        const std::string directory = *row.below ? root + "/" + row.below : root;
        {
            const std::unique_ptr<ITargetDirectory> target = fs.openTargetDirectory(root, row.below, true);
            ASSERT_NE(target, nullptr);
            const std::unique_ptr<IOutputFile> copy = target->createForWriting("f.txt", TargetHint::None, FilePermissions{0644});
            copy->write("copy", 4);
            copy->finish();
            copy->publish();
        }
        // The background sync has taken up the copy's file system.
        EXPECT_EQ(descriptorsOn(directory), 1);
        EXPECT_EQ(fs.syncFileSystem(root), 0);
        EXPECT_EQ(descriptorsOn(directory), 0);
    }
    if (!mounted) GTEST_SKIP() << "no file system could be mounted below the target root";
}

// A copy made in turn into directory by fs, published.
void copyInto(IFileSystem& fs, const std::string& directory) {
    const std::unique_ptr<ITargetDirectory> target = fs.openTargetDirectory(directory, "", true);
    ASSERT_NE(target, nullptr);
    const std::unique_ptr<IOutputFile> copy = target->createForWriting("f.txt", TargetHint::None, FilePermissions{0644});
    copy->write("copy", 4);
    copy->finish();
    copy->publish();
}

TEST(PosixWritebackOfCopies, EachPlatformsFileSystemOwnsItsBackgroundSyncAndStopsItWhenDestroyed) {
    // Two platforms in one process, as two test beds make them: each file
    // system starts a sync thread of its own with its first copy, and takes
    // it and the file systems it holds down with it, whatever the other does.
    if (usableProcessors() <= 1) GTEST_SKIP() << "a single usable processor: the copies wait for the closing sync";
    TempDir tmp;
    const std::string first = tmp / "first", second = tmp / "second";
    const int threads = threadsOfProcess();

    std::unique_ptr<IPlatform> a = makePlatform();
    std::unique_ptr<IPlatform> b = makePlatform();
    EXPECT_EQ(threadsOfProcess(), threads) << "no thread before a copy";
    copyInto(a->fileSystem(), first);
    EXPECT_EQ(threadsOfProcess(), threads + 1);
    copyInto(b->fileSystem(), second);
    EXPECT_EQ(threadsOfProcess(), threads + 2);
    EXPECT_EQ(descriptorsOn(first), 1);
    EXPECT_EQ(descriptorsOn(second), 1);

    // Destroyed without a closing sync: the thread ends and lets go.
    a.reset();
    EXPECT_TRUE(waitFor([&] { return threadsOfProcess() == threads + 1; }));
    EXPECT_EQ(descriptorsOn(first), 0);
    EXPECT_EQ(descriptorsOn(second), 1);
    // The other one still serves its copies: its closing sync takes the
    // file system over, and the next copy takes it up again.
    EXPECT_EQ(b->fileSystem().syncFileSystem(second), 0);
    EXPECT_EQ(descriptorsOn(second), 0);
    copyInto(b->fileSystem(), second);
    EXPECT_EQ(descriptorsOn(second), 1);

    b.reset();
    EXPECT_TRUE(waitFor([&] { return threadsOfProcess() == threads; }));
    EXPECT_EQ(descriptorsOn(second), 0);
}

// A file system of its own on a loop device, for what reaches the device:
// the sectors written to it since it was mounted.
class LoopMount {
public:
    LoopMount() {
        const std::string image = tmp_ / "image", point = tmp_ / "mnt";
        ::mkdir(point.c_str(), 0755);
        if (::geteuid() != 0) {
            reason_ = "needs root to mount a loop device";
            return;
        }
        // ext2: no journal and no thread of its own writes to the device.
        if (std::system(("truncate -s 16M '" + image + "' && mkfs.ext2 -q -F '" + image + "' >/dev/null 2>&1").c_str()) != 0) {
            reason_ = "mkfs.ext2 (e2fsprogs) is missing";
            return;
        }
        if (std::system(("mount -o loop '" + image + "' '" + point + "' 2>/dev/null").c_str()) != 0) {
            reason_ = "no loop device could be mounted";
            return;
        }
        point_ = point;
        struct stat st {};
        if (::stat(point.c_str(), &st) == 0)
            stat_ = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "/stat";
    }
    ~LoopMount() {
        if (!point_.empty()) ::umount2(point_.c_str(), MNT_DETACH);
    }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    const std::string& point() const { return point_; }
    const std::string& reason() const { return reason_; }
    // Sectors written to the device so far, or -1.
    long long sectorsWritten() const {
        std::ifstream in(stat_);
        long long field = -1;
        for (int i = 0; i < 7 && in >> field; ++i) {
        }
        return in ? field : -1;
    }
    // Unmounts it; false while something holds it.
    bool unmount() {
        if (::umount2(point_.c_str(), 0) != 0) return false;
        point_.clear();
        return true;
    }

private:
    TempDir tmp_;
    std::string point_;
    std::string stat_;
    std::string reason_;
};

TEST(PosixWritebackOfCopies, CopiesReachTheirDeviceWhileTheRunGoesOnAndTheDiskIsLetGoAfterwards) {
    // What the background sync is for: a copy made in its turn is on its
    // device without waiting for the closing sync, and once the copies stop,
    // nothing of the program holds the disk, which can then be unmounted.
    if (usableProcessors() <= 1) GTEST_SKIP() << "a single usable processor: the copies wait for the closing sync";
    LoopMount disk;
    if (disk.point().empty()) GTEST_SKIP() << disk.reason();
    const long long before = disk.sectorsWritten();
    ASSERT_GE(before, 0);

    PosixFileSystem fs;
    {
        const std::unique_ptr<ITargetDirectory> target = fs.openTargetDirectory(disk.point(), "", true);
        ASSERT_NE(target, nullptr);
        const std::unique_ptr<IOutputFile> copy = target->createForWriting("f.dat", TargetHint::None, FilePermissions{0644});
        const std::string content(1 << 20, 'c');
        copy->write(content.data(), content.size());
        copy->finish();
        copy->publish();
    }
    // Some 2048 sectors of content; the kernel alone would keep them in its
    // cache for many seconds more.
    EXPECT_TRUE(waitFor([&] { return disk.sectorsWritten() >= before + 2048; }))
        << "written: " << disk.sectorsWritten() - before << " sectors";
    EXPECT_TRUE(waitFor([&] { return descriptorsOn(disk.point()) == 0; }));
    EXPECT_TRUE(disk.unmount()) << std::strerror(errno);
}

}  // namespace
}  // namespace vu::test
