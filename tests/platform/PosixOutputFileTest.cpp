// The fail-safe output file: the new content takes the name only when complete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    const char* name;
    std::function<std::unique_ptr<IOutputFile>(const std::string&, Durability)> create;
};

std::vector<Way> waysOf(PosixFileSystem& fs) {
    return {
        {"unnamed", [&fs](const std::string& p, Durability d) { return fs.createForWriting(p, d); }},
        {"temporary name", posix::createUnderTemporaryName},
    };
}

TEST(PosixOutputFile, ContentTakesTheNameOnlyOnClose) {
    PosixFileSystem fs;
    TempDir dir;
    // A name at the length limit must not fail for the longer temporary name.
    for (const Way& way : waysOf(fs)) {
        for (const std::string& name : {std::string("daten.dat"), std::string(255, 'n')}) {
            SCOPED_TRACE(testing::Message() << way.name << ' ' << name.size());
            const std::string path = dir / name;
            writeFile(path, "alt");
            for (const Durability durability : {Durability::Normal, Durability::Synced}) {
                {
                    const auto dropped = way.create(path, durability);
                    dropped->write("verworfen", 9);
                }
                EXPECT_EQ(readFile(path), "alt");
                EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{name});

                const auto out = way.create(path, durability);
                EXPECT_EQ(out->write("neu", 3), 3u);
                EXPECT_EQ(readFile(path), "alt");
                out->close();
                EXPECT_EQ(readFile(path), "neu");
                EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{name});
                writeFile(path, "alt");
            }
            ::unlink(path.c_str());
        }
    }
}

TEST(PosixOutputFile, NewFileAppearsOnlyOnCloseWithDefaultPermissions) {
    PosixFileSystem fs;
    std::string content;
    for (int i = 0; content.size() < 300 * 1024; ++i) content += std::to_string(i) + ',';
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const Way& way : waysOf(fs)) {
        SCOPED_TRACE(way.name);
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
        for (std::size_t at = 0; at < content.size(); at += 2048) {
            const std::size_t n = std::min<std::size_t>(2048, content.size() - at);
            ASSERT_EQ(out->write(content.data() + at, n), n);
        }
        ASSERT_EQ(out->write(content.data(), 0), 0u);
        EXPECT_FALSE(pathExists(path));
        out->close();
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"kopie.bin"});

        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

TEST(PosixOutputFile, CreationFailsBeforeAnythingIsWritten) {
    PosixFileSystem fs;
    TempDir dir;
    writeFile(dir / "schreibgeschuetzt", "alt");
    ASSERT_EQ(::chmod((dir / "schreibgeschuetzt").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "verzeichnis").c_str(), 0777), 0);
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
                ADD_FAILURE() << "created";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.code(), c.code);
            }
        }
    }
    EXPECT_EQ(readFile(dir / "schreibgeschuetzt"), "alt");
    EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"schreibgeschuetzt", "verzeichnis"}));
}

TEST(PosixOutputFile, WriteErrorOfTheBufferFailsTheFileAndKeepsTheOldOne) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "ziel.dat";
    const struct {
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
            FileSizeLimit limit(c.limit);
            bool failedInWrite = false;
            try {
                for (std::size_t at = 0; at < c.length; at += block.size()) {
                    failedInWrite = true;
                    out->write(block.data(), block.size());
                    failedInWrite = false;
                }
                out->close();
                ADD_FAILURE() << "no error";
            } catch (const EInOutError& e) {
                EXPECT_EQ(e.code(), EFBIG);
            }
            EXPECT_EQ(failedInWrite, c.failsInWrite);
            out.reset();
            EXPECT_EQ(readFile(path), "alt");
            EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"ziel.dat"});
        }
    }
}

}  // namespace
}  // namespace vu::test
