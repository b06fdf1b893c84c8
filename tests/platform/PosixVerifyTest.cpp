// Reading a finished copy back from its device and comparing it with its source.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFile.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

TEST(PosixVerify, FinishedContentIsComparedWithItsSourceBeforeItHasAName) {
    PosixFileSystem fs;
    TempDir dir;
    // More than one block of the comparison, so that a difference far in counts.
    const std::string content = std::string(3 << 20, 'x') + "ende";
    std::string changedLate = content;
    changedLate[(2 << 20) + 5] = 'y';
    const struct {
        const char* what;
        std::string source;
        bool equal;
    } sources[] = {
        {"the same bytes", content, true},
        {"one byte changed in the third block", changedLate, false},
        {"one byte shorter", content.substr(0, content.size() - 1), false},
        {"one byte longer", content + "!", false},
        {"empty", "", false},
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<IOutputFile>(const std::string&)> create;
    } ways[] = {
        {"unnamed", [&fs](const std::string& p) { return fs.createForWriting(p, Durability::Normal); }},
        {"temporary name", [](const std::string& p) { return posix::createUnderTemporaryName(p, Durability::Normal); }},
    };
    for (const auto& way : ways) {
        for (const auto& s : sources) {
            SCOPED_TRACE(testing::Message() << way.name << ", " << s.what);
            writeFile(dir / "quelle", s.source);
            const auto out = way.create(dir / "kopie");
            out->write(content.data(), content.size());
            EXPECT_THROW(out->contentOnDeviceEquals(*fs.openForReading(dir / "quelle")), EInOutError);
            out->finish();
            EXPECT_EQ(out->contentOnDeviceEquals(*fs.openForReading(dir / "quelle")), s.equal);
            // Still to be published, as if nothing had looked at it.
            out->publish();
            EXPECT_EQ(readFile(dir / "kopie"), content);
            EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{"kopie", "quelle"}));
        }
    }
    // An empty copy of an empty source.
    writeFile(dir / "leer", "");
    const auto empty = fs.createForWriting(dir / "leer-kopie", Durability::Normal);
    empty->finish();
    EXPECT_TRUE(empty->contentOnDeviceEquals(*fs.openForReading(dir / "leer")));
}

}  // namespace
}  // namespace vu::test
