// The source side of a copy: files opened from their open directory, and
// searches that ask the caller before they read the stored attributes.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/IoCode.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

TEST(PosixSourceDirectory, OpensItsFilesByNameAndRefusesWhatIsNoFile) {
    PosixFileSystem fs;
    TempDir tmp;
    writeFile(tmp / "datei", "inhalt");
    ASSERT_EQ(::chmod((tmp / "datei").c_str(), 0640), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir((tmp / "verzeichnis").c_str(), 0777), 0);
    const auto dir = fs.openSourceDirectory(tmp.path());
    ASSERT_TRUE(dir);
    EXPECT_FALSE(fs.openSourceDirectory(tmp / "fehlt"));
    EXPECT_FALSE(fs.openSourceDirectory(tmp / "datei"));

    for (const SourceHint hint : {SourceHint::None, SourceHint::ListedAsFile}) {
        SCOPED_TRACE(static_cast<int>(hint));
        const auto in = dir->openForReading("datei", hint);
        char buffer[16];
        EXPECT_EQ(std::string(buffer, in->read(buffer, sizeof buffer)), "inhalt");
        EXPECT_EQ(in->permissions().value, 0640u);
        // Never blocks on a FIFO, whatever the hint says.
        EXPECT_EQ(ioCodeOf([&] { dir->openForReading("fifo", hint); }), ioAccessDenied);
        EXPECT_EQ(ioCodeOf([&] { dir->openForReading("verzeichnis", hint); }), ioAccessDenied);
        EXPECT_EQ(ioCodeOf([&] { dir->openForReading("fehlt", hint); }), ioFileNotFound);
        EXPECT_EQ(ioCodeOf([&] { dir->openForReading("verzeichnis/../datei", hint); }), ioFileNotFound);
    }
}

// Records what it was asked and wants the names it is given.
class RecordingPrefilter final : public IEntryPrefilter {
public:
    explicit RecordingPrefilter(std::vector<std::string> wantedNames) : wantedNames_(std::move(wantedNames)) {}
    bool wanted(const TSearchRec& entry) override {
        seen[entry.Name] = entry.Attr;
        return std::find(wantedNames_.begin(), wantedNames_.end(), entry.Name) != wantedNames_.end();
    }
    std::map<std::string, int32_t> seen;

private:
    std::vector<std::string> wantedNames_;
};

TEST(PosixSearchPrefilter, AskedBeforeTheStoredAttributesWhichStillKeepHiddenFilesOut) {
    PosixFileSystem fs;
    TempDir tmp;
    for (const char* name : {"a", "b", "versteckt", "schreibgeschuetzt"}) writeFile(tmp / name, name);
    ASSERT_EQ(::chmod((tmp / "schreibgeschuetzt").c_str(), 0444), 0);
    if (::setxattr((tmp / "versteckt").c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";

    RecordingPrefilter prefilter({"a", "versteckt", "schreibgeschuetzt"});
    const auto search = fs.findFirstWanted(tmp / "*", kFilterFiles, prefilter);
    std::vector<std::string> listed;
    TSearchRec rec;
    while (search->next(rec)) {
        listed.push_back(rec.Name);
        EXPECT_EQ(rec.Attr & faArchive, faArchive) << rec.Name;  // the whole value once listed
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"a", "schreibgeschuetzt"}));
    // What the prefilter saw: what the status tells, nothing stored apart.
    EXPECT_EQ(prefilter.seen, (std::map<std::string, int32_t>{
                                  {"a", 0}, {"b", 0}, {"versteckt", 0}, {"schreibgeschuetzt", faReadOnly}}));
}

}  // namespace
}  // namespace vu::test
