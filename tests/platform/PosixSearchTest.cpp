// Directory searches on a real directory: which entries each filter lists,
// their attribute values, sizes and packed times, and the status of single paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixSearch.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

// Runs a search to its end and keys the records by the name the search reports. The map sorts
// them, so directory order is lost, and a name given twice would count once. A null search comes
// back as an empty map, like one that found nothing, so tests that care about the difference call
// findFirst themselves.
std::map<std::string, TSearchRec> searchAll(IFileSystem& fs, const std::string& pathPattern, int filter) {
    std::map<std::string, TSearchRec> found;
    const auto search = fs.findFirst(pathPattern, filter);
    TSearchRec rec;
    while (search && search->next(rec)) found[rec.Name] = rec;
    return found;
}

// Sets access and modification time alike and, with flag 0, follows a link to its target. The
// fatal assertion leaves only this helper; the calling test is marked failed but carries on.
void setModificationTime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Turns local wall-clock fields into a time_t. struct tm counts years from 1900 and months from 0,
// so 2002-12 goes in as 102 and 11.
time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value leaves it to mktime to find out whether daylight saving applies. With 0,
    // the June dates used below would come out an hour off in a zone that has it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A small tree with one entry of every kind the mapping tells apart.
class PosixSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "plain.txt", "plain");
        writeFile(dir / ".hidden", "h");
        writeFile(dir / "readonly.txt", "ro");
        // The write permission goes only after the content is written; the mode then has to show
        // up as faReadOnly.
        ASSERT_EQ(::chmod((dir / "readonly.txt").c_str(), 0444), 0);
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
        ASSERT_EQ(::mkdir((dir / ".dotdir").c_str(), 0777), 0);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
        // Link targets are relative and resolve from the directory holding the link, so they work
        // wherever the temporary directory lies. "nowhere" is never created, which makes the last
        // link dangle.
        ASSERT_EQ(::symlink("sub", (dir / "linkdir").c_str()), 0);
        ASSERT_EQ(::symlink("plain.txt", (dir / "linkfile").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    }

    // The fixture is built anew for each test, so entries added or times changed by one test don't
    // reach the next.
    PosixFileSystem fs;
    TempDir dir;
};

TEST_F(PosixSearchTest, FiltersAndAttributeValues) {
    // The directory filter adds directories to the files rather than replacing them, so plain.txt
    // is expected under both. A link is judged by its target but keeps faSymLink: linkdir counts
    // as a directory, linkfile as a file, and the dangling one as a system entry that neither
    // filter lists.
    const struct {
        const char* name;
        int32_t attr;
        bool listedByFiles, listedByDirectories;
    } cases[] = {
        {"plain.txt", faArchive, true, true},
        {".hidden", faHidden | faArchive, false, false},
        {"readonly.txt", faReadOnly | faArchive, true, true},
        {"sub", faDirectory, false, true},
        {".dotdir", faDirectory | faHidden, false, false},
        {".", faDirectory | faHidden, false, false},
        {"..", faDirectory | faHidden, false, false},
        {"fifo", faSysFile, false, false},
        {"linkdir", faSymLink | faDirectory, false, true},
        {"linkfile", faSymLink | faArchive, true, true},
        {"dangling", faSymLink | faSysFile, false, false},
    };
    const auto files = searchAll(fs, dir / "*", kFilterFiles);
    // "*.*" has to match names without a dot too: "sub" and "linkdir" are expected in this
    // listing.
    const auto directories = searchAll(fs, dir / "*.*", kFilterDirectories);
    std::size_t expectedFiles = 0, expectedDirectories = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectedFiles += c.listedByFiles;
        expectedDirectories += c.listedByDirectories;
        EXPECT_EQ(files.count(c.name), c.listedByFiles ? 1u : 0u);
        EXPECT_EQ(directories.count(c.name), c.listedByDirectories ? 1u : 0u);
        // A wrong count above doesn't stop the test, so the lookup is guarded; at() would throw
        // for a name that isn't listed.
        if (directories.count(c.name)) {
            EXPECT_EQ(directories.at(c.name).Attr, c.attr);
        }
        // The status of a single path knows every entry, hidden and system ones too.
        const auto status = fs.fileStatus(dir / c.name);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->Attr, c.attr);
    }
    // The totals catch entries the table doesn't name. The rows add up to 3 for the file filter
    // and 5 for the directory filter.
    EXPECT_EQ(files.size(), expectedFiles);
    EXPECT_EQ(directories.size(), expectedDirectories);
    EXPECT_EQ(files.at("plain.txt").Size, 5);
    EXPECT_EQ(files.at("linkfile").FullSize, 5);  // a link to a file has its file's length
    EXPECT_FALSE(fs.fileStatus(dir / "missing"));
}

TEST_F(PosixSearchTest, SubdirectoriesOnlyListsTheDirectoriesThemselvesWithTheirAttributes) {
    // Made without write permission, so that one listed directory carries an attribute besides
    // faDirectory.
    ASSERT_EQ(::mkdir((dir / "readonly-sub").c_str(), 0555), 0);
    const int filter = kFilterDirectories | kFilterSubdirectoriesOnly;
    // Whatever it leaves out is no directory of its own, and what it lists
    // carries the value the plain directory filter gives.
    const auto all = searchAll(fs, dir / "*", kFilterDirectories);
    const auto directories = searchAll(fs, dir / "*", filter);
    std::map<std::string, int32_t> expected, listed;
    // Derives the expectation from the plain directory listing: linkdir has faDirectory there but
    // drops out through faSymLink. The literal list below pins the result, and the second
    // comparison ties the two filters together.
    for (const auto& [name, rec] : all)
        if ((rec.Attr & faDirectory) && !(rec.Attr & faSymLink)) expected[name] = rec.Attr;
    for (const auto& [name, rec] : directories) listed[name] = rec.Attr;
    EXPECT_EQ(listed, (std::map<std::string, int32_t>{{"readonly-sub", faDirectory | faReadOnly},
                                                      {"sub", faDirectory}}));
    EXPECT_EQ(listed, expected);

    // A plain name is looked up under the same rule.
    const struct {
        const char* name;
        bool listed;
    } cases[] = {{"sub", true}, {"linkdir", false}, {"plain.txt", false}, {"fifo", false}, {".dotdir", false}};
    for (const auto& c : cases)
        EXPECT_EQ(searchAll(fs, dir / c.name, filter).count(c.name), c.listed ? 1u : 0u) << c.name;
}

// Checks the decision made from the directory entry's type alone. True means the entry can be
// dropped without a status call; false only means that its status has to decide.
TEST(PosixSearchEntryType, OnlyAKnownTypeSparesTheStatusCall) {
    const int32_t files = faHidden | faSysFile | faVolumeId | faDirectory;  // excluded by filter 0
    const int32_t directories = faHidden | faSysFile | faVolumeId;         // by filter 16
    // DT_DIR shows the effect of the mask: passed over when faDirectory is excluded, kept when it
    // isn't. A link is kept for the directory filter, since its target is still unknown, but
    // dropped when only directories of their own are wanted. DT_UNKNOWN and DT_WHT are never
    // dropped here, even with directoriesOnly set.
    const struct {
        unsigned char type;
        int32_t excluded;
        bool directoriesOnly;
        bool passedOver;
    } cases[] = {
        {DT_UNKNOWN, files, false, false},      {DT_UNKNOWN, directories, true, false},
        {DT_REG, files, false, false},          {DT_REG, directories, false, false},
        {DT_REG, directories, true, true},      {DT_LNK, directories, false, false},
        {DT_LNK, directories, true, true},      {DT_DIR, files, false, true},
        {DT_DIR, directories, false, false},    {DT_DIR, directories, true, false},
        {DT_FIFO, files, false, true},          {DT_SOCK, directories, false, true},
        {DT_CHR, directories, true, true},      {DT_BLK, directories, false, true},
        {DT_WHT, directories, true, false},
    };
    for (const auto& c : cases) {
        // The braces turn the type into an int; an unsigned char would be printed as a character.
        EXPECT_EQ(posix::passedOverByType(c.type, c.excluded, c.directoriesOnly), c.passedOver)
            << "type " << int{c.type} << ", excluded " << c.excluded << ", directories only " << c.directoriesOnly;
    }
}

TEST_F(PosixSearchTest, FileExistsForEveryEntryButDirectories) {
    // A dangling link exists, while a link to a directory counts as that directory and so doesn't.
    // "plain.txt/x" leads through a file and is simply absent, not an error.
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"plain.txt", true}, {".hidden", true}, {"readonly.txt", true}, {"fifo", true},
        {"linkfile", true},  {"dangling", true}, {"sub", false},        {"linkdir", false},
        {".dotdir", false},  {"missing", false}, {"plain.txt/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs.fileExists(dir / c.name), c.exists);
        // The copy's target check reads the same answer off the status.
        const auto status = fs.fileStatus(dir / c.name);
        EXPECT_EQ(status && !(status->Attr & faDirectory), c.exists);
        // So does the lighter lookup, with the same time and size.
        const auto light = fs.fileTimeAndSize(dir / c.name);
        // Fatal, because the lines below read both results after testing only the light one; equal
        // presence is what makes reading status valid there.
        ASSERT_EQ(light.has_value(), status.has_value());
        if (!light) continue;
        // The light lookup reports only these two bits. For linkfile the full status has faSymLink
        // | faArchive, the light one just faSymLink.
        EXPECT_EQ(light->Attr, status->Attr & (faDirectory | faSymLink));
        EXPECT_EQ(light->Size, status->Size);
        EXPECT_EQ(light->Time, status->Time);
    }
}

TEST_F(PosixSearchTest, PlainNameIsLookedUpWithTheSameRules) {
    // Without a wildcard the filter still applies: "sub" is not found by the file filter, nor
    // ".hidden" although it is named outright. Case is ignored, and the record carries the name as
    // stored, so "PLAIN.TXT" yields "plain.txt".
    const struct {
        const char* pattern;
        int filter;
        const char* found;  // nullptr: nothing
    } cases[] = {
        {"plain.txt", kFilterFiles, "plain.txt"},
        {"sub", kFilterFiles, nullptr},
        {"sub", kFilterDirectories, "sub"},
        {".hidden", kFilterFiles, nullptr},
        {"fifo", kFilterDirectories, nullptr},
        {"missing", kFilterFiles, nullptr},
        {"plain.txt/x", kFilterFiles, nullptr},
        {"PLAIN.TXT", kFilterFiles, "plain.txt"},
        {"Sub", kFilterDirectories, "sub"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto found = searchAll(fs, dir / c.pattern, c.filter);
        if (c.found) {
            // Fatal, since begin() of an empty map must not be read.
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found.begin()->first, c.found);
        } else {
            EXPECT_TRUE(found.empty());
        }
    }
    EXPECT_EQ(searchAll(fs, dir / "plain.txt", kFilterFiles).at("plain.txt").Attr, faArchive);
}

TEST_F(PosixSearchTest, SearchesThatFindNothingTellWhetherTheDirectoryWasListed) {
    // Longer than any path the system takes, made of names it would take.
    std::string tooLong = dir.path();
    while (tooLong.size() <= PATH_MAX) tooLong += "/" + std::string(200, 'x');
    // Error 0 means the directory was read and nothing matched. Otherwise the code tells why it
    // couldn't be listed: a missing directory gives ioFileNotFound, a file in its place or a path
    // too long gives ioPathNotFound.
    const struct {
        std::string pathPattern;
        int error;
    } cases[] = {
        {dir.path() + "/", 0},  // the empty pattern matches nothing
        {dir / "*.none", 0},
        {dir / "missing/*.*", ioFileNotFound},
        {dir / "plain.txt/*", ioPathNotFound},
        {tooLong + "/*", ioPathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pathPattern.substr(0, 80));
        const auto search = fs.findFirst(c.pathPattern, kFilterDirectories);
        // Even for a directory that can't be opened, findFirst has to return a search object, as
        // the reason is read from it afterwards.
        ASSERT_TRUE(search);
        TSearchRec rec;
        EXPECT_FALSE(search->next(rec));
        EXPECT_EQ(search->error(), c.error);
    }
}

TEST_F(PosixSearchTest, SearchWithoutAFileDescriptorLeftSaysSo) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every descriptor up to the limit taken, so the search finds none free.
    std::vector<int> taken;
    struct rlimit low = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the saved value can be
    // set again below.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const auto search = fs.findFirst(dir / "*", kFilterFiles);
    TSearchRec rec;
    // Results are only stored here and judged after the descriptors are closed and the limit is
    // back. Both belong to the whole process and would otherwise disturb later tests.
    const bool listed = search->next(rec);
    const int error = search->error();
    for (const int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(listed);
    EXPECT_EQ(error, ioTooManyOpenFiles);
}

TEST_F(PosixSearchTest, PatternsMatchWithoutRegardToCase) {
    // The names are UTF-8 bytes, so matching has to fold case beyond ASCII. The escape ends at "r"
    // only because that is no hex digit; a letter from a to f there would be read as part of it.
    writeFile(dir / "\xC3\x84rger.TXT", "1");   // Ärger.TXT
    writeFile(dir / "\xC3\xA4rger.txt", "2");   // ärger.txt
    writeFile(dir / "other.txt", "3");
    const auto found = searchAll(fs, dir / "\xC3\xA4*.tx?", kFilterFiles);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(found.count("\xC3\x84rger.TXT"));
}

TEST_F(PosixSearchTest, RootIsTheStrippedEmptyDirectory) {
    // The engine strips "/" to "" and puts the separator back: "" + "/" + pattern.
    const std::string first = dir.path().substr(1, dir.path().find('/', 1) - 1);
    const std::string pattern = first.substr(0, first.size() - 1) + "?";
    const auto found = searchAll(fs, "/" + pattern, kFilterDirectories);
    ASSERT_TRUE(found.count(first));
    EXPECT_TRUE(found.at(first).Attr & faDirectory);
}

TEST_F(PosixSearchTest, SizeIsTheLow32BitsSigned) {
    // Size keeps the low 32 bits read as signed: 3 GiB is 3221225472, less 4294967296 gives
    // -1073741824, while 5 GiB wraps to 1073741824. FullSize and the status keep the whole length.
    // The shifts start from int64_t because they would overflow an int.
    const struct {
        int64_t length;
        int32_t size;
    } cases[] = {
        {0, 0},
        {2147483647, 2147483647},
        {int64_t{3} << 30, -1073741824},
        {int64_t{5} << 30, 1073741824},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string path = dir / "sparse.bin";
        writeFile(path, "");
        // Extending by truncate sets the length without writing data, so gigabyte lengths cost
        // next to nothing where the file system supports holes.
        ASSERT_EQ(::truncate(path.c_str(), c.length), 0);
        const auto found = searchAll(fs, path, kFilterFiles);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.at("sparse.bin").Size, c.size);
        EXPECT_EQ(found.at("sparse.bin").FullSize, c.length);
        EXPECT_EQ(fs.fileStatus(path)->Size, c.length);
    }
}

TEST_F(PosixSearchTest, FilesCarryTheIdentityOfTheirContentDirectoriesNone) {
    // What the copy ahead compares a copy with: the file itself, followed
    // through a link, as a status lookup of its path gives it.
    const auto found = searchAll(fs, dir / "*", kFilterDirectories);
    // Fatal, because the loop below calls through this pointer.
    ASSERT_NE(fs.copyAhead(), nullptr);
    for (const char* name : {"plain.txt", "readonly.txt", "linkfile"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(found.count(name));
        const ContentIdentity& seen = found.at(name).Identity;
        EXPECT_TRUE(seen.known());
        EXPECT_EQ(seen, fs.copyAhead()->contentIdentity(dir / name));
    }
    for (const char* name : {"sub", "linkdir"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(found.count(name));
        EXPECT_FALSE(found.at(name).Identity.known());
    }
}

TEST(PosixSearchLookAhead, EntriesLookedUpAheadOnlyPassOverTillOneIsWanted) {
    // A search whose prefilter lets it look ahead gives what a search
    // without gives, and an entry once looked up ahead is looked at again as
    // it stands when the caller has been given an entry: here the caller,
    // given the first, makes every other file one it wants.
    TempDir tmp;
    PosixFileSystem fs;
    constexpr time_t kOld = 1592222400;
    for (int i = 0; i < 300; ++i) {
        const std::string path = tmp / ("f" + std::to_string(i));
        writeFile(path, "x");
        setModificationTime(path, kOld);
    }
    // All 300 names, in the map's sorted order, which need not be the order the search delivers
    // them in.
    std::vector<std::string> order;
    for (const auto& [name, rec] : searchAll(fs, tmp / "*", kFilterFiles)) order.push_back(name);
    {
        TSearchRec first;
        ASSERT_TRUE(fs.findFirst(tmp / "*", kFilterFiles)->next(first));
        // The file made newer has to be the first in listing order. Entries ahead of it would be
        // passed over for good before the caller gets its first record, and the final count would
        // fall short of 300.
        setModificationTime(tmp / first.Name, kOld + 3600);
    }
    // Wants entries strictly later than kOld, so untouched files are passed over. The hour added
    // above is far beyond the two-second step of packed times. The flag lets the same rule run
    // with and without looking ahead.
    class Newer final : public IEntryPrefilter {
    public:
        explicit Newer(bool ahead) : ahead_(ahead) {}
        bool wanted(const TSearchRec& entry) override { return entry.Time > posix::packDosTime(timespec{kOld, 0}); }
        bool mayLookAhead() const override { return ahead_; }

    private:
        bool ahead_;
    };
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        Newer newer(ahead);
        const auto search = fs.findFirstWanted(tmp / "*", kFilterFiles, newer);
        TSearchRec rec;
        ASSERT_TRUE(search->next(rec));
        // Time for the look-ahead to have come to every name.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Everything not yet given becomes wanted now. A search relying on what it saw earlier
        // would still take these files for old and skip them.
        for (const std::string& name : order)
            if (name != rec.Name) setModificationTime(tmp / name, kOld + 7200);
        // Starts at 1 for the record already taken before the times were changed.
        std::size_t given = 1;
        while (search->next(rec)) ++given;
        EXPECT_EQ(given, order.size());
        // Puts back the starting state, all files old but the first listed, for the second pass.
        for (const std::string& name : order) setModificationTime(tmp / name, kOld);
        TSearchRec first;
        ASSERT_TRUE(fs.findFirst(tmp / "*", kFilterFiles)->next(first));
        setModificationTime(tmp / first.Name, kOld + 3600);
    }
}

TEST(DosTime, PackingAndClamps) {
    // Packed from the top: year less 1980, month, day, hour, minute, and seconds halved, so 8 and
    // 9 seconds both give 4. Dates outside 1980 to 2107 become the nearest end as a whole:
    // 1979-12-31 23:59:59 turns into 1980-01-01 00:00:00, which is (1 << 21) | (1 << 16) =
    // 0x00210000.
    const struct {
        LocalDateTime t;
        uint32_t packed;
    } cases[] = {
        {{1980, 1, 1, 0, 0, 0}, 0x00210000},
        {{2002, 12, 21, 14, 5, 9}, (22u << 25) | (12u << 21) | (21u << 16) | (14u << 11) | (5u << 5) | 4u},
        {{2002, 12, 21, 14, 5, 8}, (22u << 25) | (12u << 21) | (21u << 16) | (14u << 11) | (5u << 5) | 4u},
        {{2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
        {{2107, 12, 31, 23, 59, 59}, 0xFF9FBF7D},
        {{1979, 12, 31, 23, 59, 59}, 0x00210000},
        {{1970, 1, 1, 0, 0, 0}, 0x00210000},
        {{2108, 1, 1, 0, 0, 0}, 0xFF9FBF7D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.year);
        // Compared unsigned, because from 2044 on the year offset reaches 64 and sets the top bit.
        EXPECT_EQ(static_cast<uint32_t>(posix::packDosTime(c.t)), c.packed);
    }
}

TEST_F(PosixSearchTest, TimeIsTheLocalModificationTimePacked) {
    // The expected values are already rounded and clamped: 9 seconds becomes 8, 1975 the lower
    // end, 2150 the upper. The last row needs a time_t wider than 32 bits and a file system that
    // can store such a date.
    const struct {
        time_t mtime;
        LocalDateTime expected;
    } cases[] = {
        {localTime(2002, 12, 21, 14, 5, 9), {2002, 12, 21, 14, 5, 8}},
        {localTime(1975, 6, 1, 12, 0, 0), {1980, 1, 1, 0, 0, 0}},
        {localTime(2150, 6, 1, 12, 0, 0), {2107, 12, 31, 23, 59, 58}},
    };
    const std::string path = dir / "plain.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.year);
        setModificationTime(path, c.mtime);
        const auto found = searchAll(fs, path, kFilterFiles);
        ASSERT_EQ(found.size(), 1u);
        // The search record and the single status must agree on the packed time.
        EXPECT_EQ(found.at("plain.txt").Time, posix::packDosTime(c.expected));
        EXPECT_EQ(fs.fileStatus(path)->Time, posix::packDosTime(c.expected));
    }
}

}  // namespace
}  // namespace vu::test
