// The fail-safe output file: the new content takes the name only when complete.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

TEST(PosixOutputFile, ContentTakesTheNameOnlyOnClose) {
    PosixFileSystem fs;
    TempDir dir;
    // A name at the length limit must not fail for the longer temporary name.
    for (const std::string& name : {std::string("daten.dat"), std::string(255, 'n')}) {
        SCOPED_TRACE(name.size());
        const std::string path = dir / name;
        writeFile(path, "alt");
        for (const Durability durability : {Durability::Normal, Durability::Synced}) {
            {
                const auto dropped = fs.createForWriting(path, durability);
                dropped->write("verworfen", 9);
            }
            EXPECT_EQ(readFile(path), "alt");
            EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{name});

            const auto out = fs.createForWriting(path, durability);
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

}  // namespace
}  // namespace vu::test
