// The background sync of the file systems that copies made in turn are
// written to: when it syncs, what it hands to the closing sync, and that it
// lets go of a file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
    if (!BackgroundWriteback::forCopies()) GTEST_SKIP() << "no background sync on a single processor";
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
            const std::unique_ptr<IOutputFile> copy = target->createForWriting("f.txt", TargetHint::None, 0644);
            copy->write("copy", 4);
            copy->finish();
            copy->publish();
        }
        EXPECT_EQ(fs.syncFileSystem(root), 0);
        EXPECT_EQ(descriptorsOn(directory), 0);
    }
    if (!mounted) GTEST_SKIP() << "no file system could be mounted below the target root";
}

}  // namespace
}  // namespace vu::test
