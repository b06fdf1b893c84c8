// The archive attribute through its stamp, the stored DOS attributes of Samba
// and Wine, and setting attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

using posix::parseDosAttrib;

// Samba's binary user.DOSATTRIB: the hex text and its NUL, padding to 2,
// version and level, padding to 4, then the info block whose attribute word
// comes first in version 1 and second (after a flags word) in versions 2 to 5.
std::string sambaBlob(const std::string& hexText, uint16_t version, uint32_t attrib, uint32_t validFlags = 0x11) {
    std::string blob = hexText + '\0';
    auto put16 = [&](uint16_t v) {
        blob += static_cast<char>(v & 0xFF);
        blob += static_cast<char>(v >> 8);
    };
    auto put32 = [&](uint32_t v) {
        put16(static_cast<uint16_t>(v & 0xFFFF));
        put16(static_cast<uint16_t>(v >> 16));
    };
    while (blob.size() % 2) blob += '\0';
    put16(version);
    put16(version);
    while (blob.size() % 4) blob += '\0';
    if (version != 1) put32(validFlags);
    put32(attrib);
    put32(0);  // what follows the attribute word does not matter
    put32(0);
    return blob;
}

TEST(DosAttrib, ParsesHexTextAndSambaBinaryForms) {
    const struct {
        std::string value;
        std::optional<uint32_t> attrib;
    } cases[] = {
        {"0x22", 0x22u},
        {"0X6", 0x6u},
        {std::string("0x20\0", 5), 0x20u},
        {sambaBlob("", 1, 0x06), 0x06u},
        {sambaBlob("", 2, 0x02), 0x02u},
        {sambaBlob("", 3, 0x24), 0x24u},
        {sambaBlob("", 4, 0x22), 0x22u},
        {sambaBlob("", 5, 0x04), 0x04u},
        {sambaBlob("0x20", 3, 0x26), 0x26u},        // the binary word is the whole truth
        {sambaBlob("0x20", 5, 0x26, 0x10), 0x20u},  // attribute word not marked valid: the text
        {sambaBlob("0x20", 6, 0x26), 0x20u},        // unknown version: the text
        {sambaBlob("", 6, 0x26), std::nullopt},
        {sambaBlob("", 5, 0x26).substr(0, 13), std::nullopt},  // cut off inside the word
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"22", std::nullopt},
        {"0x2g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(parseDosAttrib(c.value), c.attrib);
    }
}

class PosixAttributesTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(path, "erste Fassung");
        if (::setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0)
            GTEST_SKIP() << "the temporary directory refuses user extended attributes";
        ::removexattr(path.c_str(), "user.probe");
    }

    int32_t attrOf(const std::string& p) { return fs.fileStatus(p).value_or(FileStatus{-1, 0, 0}).Attr; }

    // What the walk's search says.
    int32_t searchedAttrOf(const std::string& p) {
        TSearchRec rec;
        const auto search = fs.findFirst(p.substr(0, p.rfind('/')) + "/*", kFilterFiles);
        while (search->next(rec))
            if (rec.Name == p.substr(p.rfind('/') + 1)) return rec.Attr;
        return -1;
    }

    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "datei.txt";
};

TEST_F(PosixAttributesTest, ArchiveIsClearUntilTheFileChanges) {
    // Each way a file can change since the backup cleared its archive attribute.
    const struct {
        const char* change;
        std::function<void(const std::string&)> apply;
    } changes[] = {
        {"rewritten", [](const std::string& p) { writeFile(p, "zweite, laengere Fassung"); }},
        {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 3), 0); }},
        {"touched",
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(::stat(p.c_str(), &st), 0);
             const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, st.st_mtim.tv_nsec}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
        {"replaced with the same length and time",
         [](const std::string& p) {
             struct stat st {};
             ASSERT_EQ(::stat(p.c_str(), &st), 0);
             const std::string other = p + ".neu";
             writeFile(other, std::string(static_cast<std::size_t>(st.st_size), 'x'));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
             ASSERT_EQ(::rename(other.c_str(), p.c_str()), 0);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        // A fresh file: the rewrite could fall into the clock tick of the
        // previous round and find that round's stamp matching.
        writeFile(path, "erste Fassung");
        ::removexattr(path.c_str(), posix::kArchiveStampName);
        EXPECT_EQ(searchedAttrOf(path), faArchive);  // never backed up by us
        EXPECT_EQ(fs.setAttributes(path, 0), 0);
        EXPECT_EQ(searchedAttrOf(path), 0);
        EXPECT_EQ(attrOf(path), 0);
        c.apply(path);
        EXPECT_EQ(searchedAttrOf(path), faArchive);
        EXPECT_EQ(attrOf(path), faArchive);
    }
}

TEST_F(PosixAttributesTest, ReadOnlyFileKeepsOrChangesItsReadOnlyAttribute) {
    const struct {
        mode_t mode;
        int32_t before, set, after;
        mode_t modeAfter;
    } cases[] = {
        {0444, faReadOnly | faArchive, faReadOnly, faReadOnly, 0444},
        {0444, faReadOnly | faArchive, 0, 0, 0644},
        {0640, faArchive, faReadOnly, faReadOnly, 0440},
        {0640, faArchive, 0, 0, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " set " << c.set);
        ::unlink(path.c_str());
        writeFile(path, "inhalt");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(searchedAttrOf(path), c.before);
        EXPECT_EQ(fs.setAttributes(path, c.set), 0);
        EXPECT_EQ(searchedAttrOf(path), c.after);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Only the owner write bit changes, and a lent one is taken back.
        EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
    }
}

TEST_F(PosixAttributesTest, StoredDosAttributesGiveHiddenSystemAndArchive) {
    const struct {
        std::string value;
        int32_t attr;
        bool listed;
    } cases[] = {
        {"0x2", faHidden, false},
        {"0x4", faSysFile, false},
        {"0x20", faArchive, true},
        {"0x0", 0, true},
        {"0x21", faArchive, true},  // read-only comes from the permission bits only
        {sambaBlob("", 5, 0x26), faHidden | faSysFile | faArchive, false},
        {sambaBlob("", 1, 0x00), 0, true},
        {"kaputt", faArchive, true},  // unreadable: as if nothing were stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        ASSERT_EQ(::setxattr(path.c_str(), posix::kDosAttribName, c.value.data(), c.value.size(), 0), 0);
        EXPECT_EQ(attrOf(path), c.attr);
        EXPECT_EQ(searchedAttrOf(path), c.listed ? c.attr : -1);
    }
}

TEST_F(PosixAttributesTest, OurStampOverridesTheStoredArchiveBit) {
    ASSERT_EQ(::setxattr(path.c_str(), posix::kDosAttribName, "0x22", 4, 0), 0);
    EXPECT_EQ(attrOf(path), faHidden | faArchive);
    EXPECT_EQ(fs.setAttributes(path, 0), 0);
    EXPECT_EQ(attrOf(path), faHidden);  // hidden stays: the program never writes user.DOSATTRIB
    char value[16];
    EXPECT_EQ(::getxattr(path.c_str(), posix::kDosAttribName, value, sizeof value), 4);
    ASSERT_EQ(::setxattr(path.c_str(), posix::kDosAttribName, "0x0", 3, 0), 0);
    writeFile(path, "geaendert und laenger");
    EXPECT_EQ(attrOf(path), faArchive);
}

TEST_F(PosixAttributesTest, SettingAttributesOfAMissingPathFails) {
    EXPECT_EQ(fs.setAttributes(dir / "fehlt", 0), 2);
    EXPECT_EQ(fs.setAttributes(dir / "fehlt/datei", 0), 2);
    EXPECT_EQ(fs.setAttributes(path + "/datei", 0), 3);
}

}  // namespace
}  // namespace vu::test
