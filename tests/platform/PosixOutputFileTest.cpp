// The fail-safe output file: the new content takes the name only when complete.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFile.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

// The two ways of keeping the output file's guarantees: the unnamed file that
// this file system offers, and the temporary name of those that do not.
struct Way {
    // Points at a string literal and ends up in the failure trace, so it must tell the ways apart.
    const char* name;
    // The caller owns the result. Destroying it without close() is the way to abandon the copy,
    // and the tests rely on that.
    std::function<std::unique_ptr<IOutputFile>(const std::string&, Durability)> create;
};

// The first entry captures fs by reference, so the vector must not outlive the file system it was
// made from. The second calls a free function and needs none.
std::vector<Way> waysOf(PosixFileSystem& fs) {
    return {
        {"unnamed", [&fs](const std::string& p, Durability d) { return fs.createForWriting(p, d); }},
        {"temporary name", [](const std::string& p, Durability d) { return posix::createUnderTemporaryName(p, d); }},
    };
}

// Each round makes two outputs for the same target: one is dropped unclosed, the other closed. Old
// content and the exact directory listing are compared after each step, so both a target replaced
// early and a leftover file show up.
TEST(PosixOutputFile, ContentTakesTheNameOnlyOnClose) {
    PosixFileSystem fs;
    // One directory serves both ways and both names; the unlink after each name is what keeps the
    // one-entry listings true for the next.
    TempDir dir;
    // A name at the length limit must not fail for the longer temporary name.
    for (const Way& way : waysOf(fs)) {
        // 255 bytes is the usual limit for one path component, so anything appended to such a name
        // would be refused by the system.
        for (const std::string& name : {std::string("daten.dat"), std::string(255, 'n')}) {
            SCOPED_TRACE(testing::Message() << way.name << ' ' << name.size());
            const std::string path = dir / name;
            writeFile(path, "alt");
            for (const Durability durability : {Durability::Normal, Durability::Synced}) {
                {
                    // The inner block ends the life of this output before the checks run; without
                    // it they would look at a copy still in progress.
                    const auto dropped = way.create(path, durability);
                    dropped->write("verworfen", 9);
                }
                EXPECT_EQ(readFile(path), "alt");
                // The whole listing is compared, because a temporary left behind would not disturb
                // the target's content.
                EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{name});

                const auto out = way.create(path, durability);
                EXPECT_EQ(out->write("neu", 3), 3u);
                EXPECT_EQ(readFile(path), "alt");
                out->close();
                EXPECT_EQ(readFile(path), "neu");
                EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{name});
                // Puts the old content back, so that the Synced round starts from the same state
                // as the Normal one.
                writeFile(path, "alt");
            }
            ::unlink(path.c_str());
        }
    }
}

// The permissions must be those an ordinary creation gives. A file made private for the time of
// the writing, say with mode 0600, and never widened would fail here.
TEST(PosixOutputFile, NewFileAppearsOnlyOnCloseWithDefaultPermissions) {
    PosixFileSystem fs;
    std::string content;
    // Running numbers make the blocks differ, so a lost, doubled or swapped block changes the
    // content. The loop stops at 307202 bytes, the first length not below 307200.
    for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + ',';
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode below is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Way& way : waysOf(fs)) {
        SCOPED_TRACE(way.name);
        // A fresh directory for each way, since the checks below expect it to be empty at first.
        TempDir dir;
        const std::string path = dir / "kopie.bin";
        {
            const auto dropped = way.create(path, Durability::Normal);
            dropped->write("x", 1);
            EXPECT_FALSE(pathExists(path));
        }
        EXPECT_TRUE(listDirectory(dir.path()).empty());

        // More than the buffer holds, in the copy loop's blocks.
        const auto out = way.create(path, Durability::Normal);
        // 307202 bytes make 150 full blocks and a last one of 2 bytes, so a short final block is
        // covered too.
        for (std::size_t at = 0; at < content.size(); at += 2048) {
            const std::size_t n = std::min<std::size_t>(2048, content.size() - at);
            ASSERT_EQ(out->write(content.data() + at, n), n);
        }
        // An empty write reports 0 without being an error, and the content comparison below shows
        // that it added nothing.
        ASSERT_EQ(out->write(content.data(), 0), 0u);
        EXPECT_FALSE(pathExists(path));
        out->close();
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"kopie.bin"});

        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask 07777 drops the file type from st_mode but keeps the set-id and sticky bits,
        // which must be clear as well.
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

// The refusal has to come from create itself, before a caller has copied data for nothing. Neither
// way may leave a file behind when it refuses.
TEST(PosixOutputFile, CreationFailsBeforeAnythingIsWritten) {
    PosixFileSystem fs;
    TempDir dir;
    writeFile(dir / "schreibgeschuetzt", "alt");
    ASSERT_EQ(::chmod((dir / "schreibgeschuetzt").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "verzeichnis").c_str(), 0777), 0);
    // A missing parent counts as file not found. A parent that is a file, and a name of 256 bytes,
    // one above the usual limit, count as path not found.
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {dir / "schreibgeschuetzt", ioAccessDenied},  // also for root
        {dir / "verzeichnis", ioAccessDenied},
        {dir / "fehlt/datei", ioFileNotFound},
        {dir / "schreibgeschuetzt/datei", ioPathNotFound},
        {dir / std::string(256, 'n'), ioPathNotFound},
    };
    for (const Way& way : waysOf(fs)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << way.name << ' ' << c.path);
            try {
                way.create(c.path, Durability::Normal);
                // Reached when create returned normally. It records the failure without throwing,
                // so the remaining cases still run.
                ADD_FAILURE() << "created";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.code(), c.code);
            }
        }
    }
    EXPECT_EQ(readFile(dir / "schreibgeschuetzt"), "alt");
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"schreibgeschuetzt", "verzeichnis"}));
}

// Both ways again, with the hint of a caller that has just found nothing of
// the target's name and without it.
struct HintedWay {
    // An owned string, because the name is put together at run time; Way can point at literals.
    std::string name;
    // Takes no durability: these ways are fixed to Durability::Normal.
    std::function<std::unique_ptr<IOutputFile>(const std::string&)> create;
};

// Gives four entries, two ways times two hints. The hint is captured by value because the loop
// variable is gone when the functions are called; fs is captured by reference and must outlive
// them.
std::vector<HintedWay> hintedWaysOf(PosixFileSystem& fs) {
    std::vector<HintedWay> ways;
    for (const TargetHint hint : {TargetHint::None, TargetHint::NothingFound}) {
        const std::string with = hint == TargetHint::None ? "" : ", nothing found";
        ways.push_back({"unnamed" + with, [&fs, hint](const std::string& p) {
                            return fs.createForWriting(p, Durability::Normal, hint);
                        }});
        ways.push_back({"temporary name" + with, [hint](const std::string& p) {
                            return posix::createUnderTemporaryName(p, Durability::Normal, hint);
                        }});
    }
    return ways;
}

// The target is made between create and close, so a check at the start cannot see it. For the ways
// hinted with NothingFound the hint was true when given and is outdated by the close, which must
// look again.
TEST(PosixOutputFile, TargetThatTurnsUpBeforeTheCloseKeepsItsReadOnlyAttribute) {
    PosixFileSystem fs;
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        // 0 means that the close succeeds and replaces the target.
        int closeCode;
    } cases[] = {
        {"read-only file", [](const std::string& p) { writeFile(p, "alt"); ::chmod(p.c_str(), 0444); }, ioAccessDenied},
        {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0777); }, ioAccessDenied},
        {"writable file", [](const std::string& p) { writeFile(p, "alt"); }, 0},
    };
    for (const HintedWay& way : hintedWaysOf(fs)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(way.name + ", " + c.what);
            TempDir dir;
            const std::string path = dir / "ziel";
            // Declared after dir and therefore destroyed before it, so the output is gone when its
            // directory is removed.
            const auto out = way.create(path);
            out->write("neu", 3);
            c.make(path);
            int code = 0;
            try {
                out->close();
            } catch (const EInOutError& e) {
                code = e.code();
            }
            EXPECT_EQ(code, c.closeCode);
            if (c.closeCode == 0) {
                EXPECT_EQ(readFile(path), "neu");
            } else if (std::string(c.what) != "directory") {
                // A directory has no content to compare; for it the listing below has to do.
                EXPECT_EQ(readFile(path), "alt");
            }
            // The output object still exists here, so a failed close must itself have removed its
            // temporary and cannot leave that to the destructor.
            EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"ziel"});
        }
    }
}

TEST(PosixOutputFile, NothingFoundStillRefusesAnUnusableDirectoryOrNameAtTheStart) {
    PosixFileSystem fs;
    TempDir dir;
    writeFile(dir / "datei", "x");
    // A directory whose own path fits the system's limit, but not with a name in it.
    std::string deep = dir.path();
    // Each pass adds 201 bytes and the last one starts below PATH_MAX - 250. With a PATH_MAX of
    // 4096 the result is 3846 to 4046 bytes long, and a slash with 250 more bytes makes at least
    // 4097.
    while (deep.size() < PATH_MAX - 250) {
        deep += "/" + std::string(200, 'v');
        ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
    }
    // PATH_MAX counts the terminating null, so the directory itself stays usable and the refusal
    // below is due to the name added to it.
    ASSERT_LT(deep.size(), std::size_t{PATH_MAX - 1});
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {dir / "fehlt/datei", ioFileNotFound},
        {dir / "datei/datei", ioPathNotFound},
        {dir / std::string(256, 'n'), ioPathNotFound},
        {deep + "/" + std::string(250, 'n'), ioPathNotFound},
    };
    for (const HintedWay& way : hintedWaysOf(fs)) {
        for (const auto& c : cases) {
            // Traces the length, as the longest path would fill the output with about 4 KiB.
            SCOPED_TRACE(way.name + " " + std::to_string(c.path.size()));
            try {
                way.create(c.path);
                ADD_FAILURE() << "created";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.code(), c.code);
            }
        }
    }
    // The deep chain shows up as its topmost directory alone.
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"datei", std::string(200, 'v')}));
}

TEST(PosixOutputFile, WriteErrorOfTheBufferFailsTheFileAndKeepsTheOldOne) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "ziel.dat";
    const struct {
        // Both in bytes: what the loop writes in total, and the file size at which the system
        // starts to refuse.
        std::size_t length, limit;
        bool failsInWrite;  // else at the close
    } cases[] = {
        {4096, 1000, false},             // all of it still in the buffer
        {300 * 1024, 200 * 1024, true},  // a later flush, which stores a part first
    };
    const std::string block(2048, 'b');
    for (const Way& way : waysOf(fs)) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << way.name << ' ' << c.length);
            writeFile(path, "alt");
            auto out = way.create(path, Durability::Normal);
            // Set after the old content is written and the output created, so it bears on the new
            // content alone.
            FileSizeLimit limit(c.limit);
            bool failedInWrite = false;
            try {
                for (std::size_t at = 0; at < c.length; at += block.size()) {
                    // Set before each write and cleared once it returns. An exception out of write
                    // leaves it true, one out of close finds it false.
                    failedInWrite = true;
                    out->write(block.data(), block.size());
                    failedInWrite = false;
                }
                out->close();
                ADD_FAILURE() << "no error";
            } catch (const EInOutError& e) {
                // The system's own error number comes through as the code here, not one of the io
                // constants.
                EXPECT_EQ(e.code(), EFBIG);
            }
            EXPECT_EQ(failedInWrite, c.failsInWrite);
            // Dropped while the limit still holds; the listing below needs the destructor to have
            // run.
            out.reset();
            EXPECT_EQ(readFile(path), "alt");
            EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"ziel.dat"});
        }
    }
}

// An flock lock belongs to the open file, not to the process, so a second open within this test
// meets the same conflict as another run would.
TEST(PosixOutputFile, TemporaryNameHeldByALiveRunIsNotTaken) {
    // Without unnamed files a copy is written under the temporary name, which
    // its run holds locked meanwhile: a second run refuses it (code 5, so
    // the copy's attempts wait for it) and leaves it; one no run holds is
    // what a killed run left, and is taken.
    TempDir dir;
    // temporaryNameFor takes the bare name, and its result is placed in the target's own
    // directory.
    const std::string path = dir / "f", temporary = dir / posix::temporaryNameFor("f");
    writeFile(temporary, "being written");
    const int held = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    try {
        posix::createUnderTemporaryName(path, Durability::Normal);
        ADD_FAILURE() << "a live run's temporary was taken";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.code(), ioAccessDenied);
    }
    // The refused attempt must not have cut the file, so taking the lock has to come before any
    // truncation.
    EXPECT_EQ(readFile(temporary), "being written");
    ::close(held);
    // Closing the descriptor released the lock, but the old 13 bytes are still there. Written over
    // without being cut, they would leave "neung written" instead of "neu".
    const auto out = posix::createUnderTemporaryName(path, Durability::Normal);
    out->write("neu", 3);
    out->close();
    EXPECT_EQ(readFile(path), "neu");
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace vu::test
