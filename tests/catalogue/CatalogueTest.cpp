// The job file and the settings file on real directories: reading, the state a
// failure leaves, and saves that never damage the previous file.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/Catalogue.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "platform/UserDirectories.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

// The two paths are 17 and 12 characters long, which gives the length bytes 0x11 and 0x0C in the
// records expected below. They serve as plain field values on any platform; only the Windows test
// compares them with real directories.
const NewJobDefaults kWindowsDefaults{"C:\\Eigene Dateien", "C:\\ZQ_BACKUP"};

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Takes the object's memory as it stands, so a comparison also covers bytes behind the end of a
// short name and fields that no test names. It can stand against file content because a record in
// memory has the layout it has on disk.
std::string bytesOf(const TBackupJob& job) { return std::string(reinterpret_cast<const char*>(&job), sizeof job); }
std::string bytesOf(const TProgramSettings& s) { return std::string(reinterpret_cast<const char*>(&s), sizeof s); }

// A record with every byte set from seed, a valid name of 10 characters.
std::string recordBytes(int seed) {
    std::string r(kJobRecordSize, '\0');
    // Neighbouring seeds shift the pattern by 31, so a record read from the wrong place does not
    // compare equal. The values stay between 0 and 250 and take no account of what a field means:
    // with seed 1, byte 41 is (31 + 287) % 251 = 67, a tick that is neither 0 nor 1.
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<char>((seed * 31 + k * 7) % 251);
    r[0] = 10;
    // Letters keep the name readable in the job list: seed 1 gives "CDEFGHIJKL", seed 2
    // "DEFGHIJKLM".
    for (int k = 1; k <= 10; ++k) r[k] = static_cast<char>('A' + (seed + k) % 26);
    return r;
}

// Record i, counted from 0, has the seed firstSeed + i. The tests rely on this to work out what
// each position must hold after a load.
std::string recordsBytes(int count, int firstSeed = 1) {
    std::string s;
    for (int i = 0; i < count; ++i) s += recordBytes(firstSeed + i);
    return s;
}

// Copies the raw bytes past any assignment of fields, so that a job can hold values the program
// itself would not set. The string must have at least sizeof(TBackupJob) bytes.
TBackupJob jobFrom(const std::string& bytes) {
    TBackupJob job;
    std::memcpy(&job, bytes.data(), sizeof job);
    return job;
}

// Runs f and returns the code of its EInOutError, or nothing when f returns normally. Any other
// exception passes through and fails the test, so a range failure cannot be taken for an I/O
// failure.
template <typename F>
std::optional<int> ioCodeOf(F&& f) {
    try {
        f();
    } catch (const EInOutError& e) {
        return e.code();
    }
    return std::nullopt;
}

// Each test gets its own empty directory and a catalogue that is bound to no file yet. The members
// build on each other in the order of declaration: posix refers into platform, and faulty wraps
// posix, so they must stay in this order.
class CatalogueFiles : public ::testing::Test {
protected:
    std::string jobFile() const { return dir / kJobFileName; }
    std::string settingsFile() const { return dir / kSettingsFileName; }

    // Clears the list when the callback is made, not when it is first called. A load that fails
    // before its first record therefore leaves the list empty instead of showing the jobs of the
    // load before. The callback holds this and must not outlive the fixture.
    JobReadCallback listInto() {
        listed.clear();
        return [this](const std::string& name, bool ticked) { listed.emplace_back(name, ticked); };
    }
    void load() { loadCatalogue(posix, dir.path(), cat, listInto()); }

    TempDir dir;
    const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& posix = platform->fileSystem();  // the host's, as the program has it
    FaultyFileSystem faulty{posix};
    Catalogue cat;
    std::vector<std::pair<std::string, bool>> listed;  // what the job list would show
};

TEST_F(CatalogueFiles, NoFilesCreatesBothAndANewJobIsStoredAsSpecified) {
    load();
    // The length 6 is needed because the text has zero bytes; without it the string would end
    // before its first one. Bytes 2 and 3 are the warning size, low byte first: F4 01 is 0x01F4 =
    // 500.
    EXPECT_EQ(readFile(settingsFile()), std::string("\x00\x01\xF4\x01\x00\x00", 6));
    EXPECT_EQ(readFile(jobFile()), "");
    EXPECT_EQ(cat.JobCount, 0);
    EXPECT_TRUE(listed.empty());

    EXPECT_EQ(appendNewJob(cat, kWindowsDefaults), 0u);
    saveCatalogue(posix, cat);
    // The record in file order, 349 bytes: name 1 + 40, tick 1, source 1 + 100, target 1 + 100,
    // four single bytes, then the file pattern 1 + 100. Each text has its length in front and
    // zeros up to its capacity; "Neue Revivudez" is 14 (0x0E) characters and 26 zeros.
    const std::string expected = std::string("\x0E") + "Neue Revivudez" + zeros(26) + zeros(1) +
                                 "\x11" + "C:\\Eigene Dateien" + zeros(83) + "\x0C" + "C:\\ZQ_BACKUP" +
                                 zeros(88) + std::string("\x00\x01\x00\x00", 4) + "\x04" + "*.*;" + zeros(96);
    ASSERT_EQ(expected.size(), kJobRecordSize);
    EXPECT_EQ(readFile(jobFile()), expected);

    // Jobs are appended in list order, and the file is nothing but the records.
    EXPECT_EQ(appendNewJob(cat, kWindowsDefaults), 1u);
    EXPECT_EQ(appendNewJob(cat, kWindowsDefaults), 2u);
    saveCatalogue(posix, cat);
    EXPECT_EQ(readFile(jobFile()), expected + expected + expected);
    EXPECT_EQ(readFile(jobFile()).size(), 1047u);
}

TEST_F(CatalogueFiles, RecordCountIsSizeDiv349AndASaveDropsTheRest) {
    // The sizes lie on both sides of a record's end: 348 is one byte short of the first record,
    // 700 is two records and 2 bytes over, 1395 is one byte short of four and so counts as three.
    // An incomplete record is no error.
    const struct {
        std::size_t size;
        uint16_t count;
    } cases[] = {{0, 0}, {348, 0}, {349, 1}, {698, 2}, {700, 2}, {1047, 3}, {1395, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = recordsBytes(4).substr(0, c.size);
        writeFile(jobFile(), content);
        load();
        EXPECT_EQ(cat.JobCount, c.count);
        // An assertion, not an expectation: the loop below indexes both lists up to this count.
        ASSERT_EQ(cat.Jobs.size(), c.count);
        ASSERT_EQ(listed.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(bytesOf(cat.Jobs[i]), recordBytes(static_cast<int>(i) + 1));
            EXPECT_EQ(listed[i].first, cat.Jobs[i].Name.str());
        }
        saveCatalogue(posix, cat);
        // The save writes whole records only. Of the 700 bytes, 698 remain.
        EXPECT_EQ(readFile(jobFile()), content.substr(0, c.count * kJobRecordSize));
    }
}

TEST_F(CatalogueFiles, MoreThan65535RecordsIsARangeFailure) {
    // JobCount has 16 bits, so 65535 is the largest count it can hold; 65536 would wrap to 0 and
    // make a full file look empty.
    const struct {
        std::uint64_t records;
        bool readable;
    } cases[] = {{65535, true}, {65536, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        cat = Catalogue{};
        // One job in memory before the load, so that the refused case can show that the catalogue
        // was left alone: its count must still be 1.
        appendNewJob(cat, kWindowsDefaults);
        writeFile(jobFile(), "");
        setFileSize(jobFile(), c.records * std::uint64_t{kJobRecordSize});
        if (c.readable) {
            load();
            EXPECT_EQ(cat.JobCount, 65535);
            EXPECT_EQ(cat.Jobs.size(), 65535u);
            EXPECT_EQ(listed.size(), 65535u);
        } else {
            try {
                load();
                ADD_FAILURE() << "no range failure";
            } catch (const ERangeError& e) {
                EXPECT_EQ(errorMessageText(e), "Fehler bei Bereichsprüfung.");
            }
            // The count is checked before anything in memory changes.
            EXPECT_EQ(cat.JobCount, 1);
            EXPECT_EQ(cat.Jobs.size(), 1u);
            EXPECT_TRUE(listed.empty());
        }
    }
}

// Bytes outside the usual values must come back from a save unchanged. A tick byte of 2 counts as
// ticked, only 0 as not ticked, and the save must write the 2 again, not a 1.
TEST_F(CatalogueFiles, OddBytesAreKeptThroughASave) {
    std::string record = recordBytes(1);
    record[41] = 2;   // Active
    record[244] = 7;  // IncludeSubdirs
    record[245] = 9;  // Selection
    std::string off = recordBytes(2);
    off[41] = 0;
    const struct {
        std::string settings;
        uint16_t warnSizeKB;
    } cases[] = {
        {std::string("\x05\x00\x96\x00\x03\x7F", 6), 150},
        {std::string("\x00\x01\x10\x27\x01\x00", 6), 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warnSizeKB);
        writeFile(settingsFile(), c.settings);
        writeFile(jobFile(), record + off);
        load();
        // Bytes 2 and 3 make the warning size, low byte first: 96 00 is 150, and 10 27 is 0x2710 =
        // 10000.
        EXPECT_EQ(cat.Settings.WarnSizeKB(), c.warnSizeKB);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_TRUE(listed[0].second);
        EXPECT_FALSE(listed[1].second);
        saveCatalogue(posix, cat);
        EXPECT_EQ(readFile(settingsFile()), c.settings);
        EXPECT_EQ(readFile(jobFile()), record + off);
    }
}

TEST_F(CatalogueFiles, SettingsFileLongerOrShorterThanTheRecord) {
    // A file too long is read up to its sixth byte and the rest ignored. One too short fails with
    // code 100 but leaves the bytes it had in memory: 01 00 10 replaces the first three, while the
    // fourth keeps the 01 of the default 500, so the warning size becomes 0x0110 = 272.
    const struct {
        std::string content;
        std::optional<int> code;
        std::string settingsAfter;  // Reserved was 0x55 before
        bool jobFileRead;
    } cases[] = {
        {std::string("\x01\x00\x10\x27\x01\x7F" "abcd", 10), std::nullopt, std::string("\x01\x00\x10\x27\x01\x7F", 6), true},
        {std::string("\x01\x00\x10", 3), 100, std::string("\x01\x00\x10\x01\x00\x55", 6), false},
        {"", 100, std::string("\x00\x01\xF4\x01\x00\x55", 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        // A new directory for each case: whether the job file exists is part of the check, and one
        // left by an earlier case would spoil it.
        TempDir fresh;
        writeFile(fresh / kSettingsFileName, c.content);
        Catalogue loaded;
        loaded.Settings.Reserved = 0x55;
        std::optional<int> code;
        try {
            loadCatalogue(posix, fresh.path(), loaded);
        } catch (const EInOutError& e) {
            code = e.code();
            EXPECT_EQ(errorMessageText(e), "Versuch hinter dem Dateiende zu lesen.");
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(bytesOf(loaded.Settings), c.settingsAfter);
        // A load creates a job file that is not there, so its presence shows whether the load got
        // past the settings.
        EXPECT_EQ(pathExists(fresh / kJobFileName), c.jobFileRead);
        if (!c.code) {
            saveCatalogue(posix, loaded);
            EXPECT_EQ(readFile(fresh / kSettingsFileName), c.settingsAfter);
        }
    }
}

TEST_F(CatalogueFiles, ADirectoryIsNoDataFile) {
    for (const char* name : {kJobFileName, kSettingsFileName}) {
        SCOPED_TRACE(name);
        TempDir fresh;
        makeDirectory(fresh / name);
        Catalogue loaded;
        EXPECT_EQ(ioCodeOf([&] { loadCatalogue(posix, fresh.path(), loaded); }), ioAccessDenied);
        // The settings come first in a load. Where the job file's name is a directory, the
        // settings file has already been created beside it, which makes two entries; where the
        // settings' name is one, the load ends there and the directory stays alone.
        EXPECT_EQ(listDirectory(fresh.path()).size(), std::string(name) == kJobFileName ? 2u : 1u);
    }
}

TEST_F(CatalogueFiles, ReadOnlyDataFileIsRefusedOnLoadAndSave) {
    const std::string settings("\x01\x00\x96\x00\x00\x00", 6);
    for (const char* name : {kJobFileName, kSettingsFileName}) {
        SCOPED_TRACE(name);
        writeFile(settingsFile(), settings);
        writeFile(jobFile(), recordsBytes(2));
        load();
        setReadOnly(dir / name, true);
        // The save uses the names bound by the load before the file became read-only. Nothing in
        // the catalogue has changed since, so the settings compare equal even if the save has
        // written them before it stops at the job file.
        const std::function<void()> steps[] = {[this] { load(); }, [this] { saveCatalogue(posix, cat); }};
        for (const auto& step : steps) {
            try {
                step();
                ADD_FAILURE() << "read-only file accepted";
            } catch (const EInOutError& e) {
                EXPECT_EQ(errorMessageText(e), "Dateizugriff verweigert.");
            }
            EXPECT_EQ(readFile(settingsFile()), settings);
            EXPECT_EQ(readFile(jobFile()), recordsBytes(2));
        }
        // The next round writes to both files again and would fail on one still read-only.
        setReadOnly(dir / name, false);
    }
}

TEST_F(CatalogueFiles, AFailedSaveLeavesThePreviousFilesAsTheyWere) {
    const std::string settings("\x01\x00\x96\x00\x00\x7F", 6);
    // The first four cases with nth 1 or 2 hit the settings or the job file. A short write brings
    // no error code of its own and is reported as 101; the other failures keep the code they were
    // given.
    const struct {
        FsOp op;
        int nth;  // each save makes one call of each kind per file, settings first
        int code;
        int expectedCode;
    } cases[] = {
        {FsOp::CreateForWriting, 1, 5, 5}, {FsOp::Write, 1, 101, 101}, {FsOp::ShortWrite, 1, 1, 101},
        {FsOp::OutputClose, 1, 5, 5},      {FsOp::CreateForWriting, 2, 5, 5}, {FsOp::Write, 2, 101, 101},
        {FsOp::ShortWrite, 2, 1, 101},     {FsOp::OutputClose, 2, 28, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.op) << " #" << c.nth);
        writeFile(settingsFile(), settings);
        writeFile(jobFile(), recordsBytes(2));
        load();
        cat.Settings.AutoStart = 1;
        appendNewJob(cat, kWindowsDefaults);
        const std::string inMemory = bytesOf(cat.Jobs[2]);

        // The calls must count from zero in each round, or nth would include those of earlier
        // rounds.
        faulty.clear();
        faulty.failAt(c.op, c.nth, c.code);
        EXPECT_EQ(ioCodeOf([&] { saveCatalogue(faulty, cat); }), c.expectedCode);
        if (c.nth == 1) {
            EXPECT_EQ(faulty.count(FsOp::CreateForWriting), 1) << "job file touched";
        }
        // The two files are not saved as one unit: when the job file fails, the new settings are
        // already in place and stay there.
        EXPECT_EQ(readFile(settingsFile()), c.nth == 1 ? settings : bytesOf(cat.Settings));
        EXPECT_EQ(readFile(jobFile()), recordsBytes(2));
        // Exactly the two data files: a failed save must leave no half-written file beside them.
        EXPECT_EQ(listDirectory(dir.path()), (std::vector<std::string>{kJobFileName, kSettingsFileName}));
        // The unsaved job stays in memory, so a failed save loses nothing the user has entered.
        EXPECT_EQ(cat.JobCount, 3);
        EXPECT_EQ(bytesOf(cat.Jobs[2]), inMemory);
    }
}

TEST_F(CatalogueFiles, SavesGoToTheNamesBoundLast) {
    // Before any load there is no name: code 102, and nothing is written.
    EXPECT_EQ(ioCodeOf([&] { writeSettingsFile(posix, cat); }), ioFileNotAssigned);
    EXPECT_EQ(ioCodeOf([&] { writeJobFile(posix, cat); }), ioFileNotAssigned);
    try {
        saveCatalogue(posix, cat);
        ADD_FAILURE() << "saved without a name";
    } catch (const EInOutError& e) {
        EXPECT_EQ(errorMessageText(e), "E/A-Fehler 102.");
    }
    EXPECT_TRUE(listDirectory(dir.path()).empty());

    // A short settings file stops the load before the job file's name is bound:
    // the settings are saved, the jobs are not.
    writeFile(settingsFile(), "\x01");
    EXPECT_EQ(ioCodeOf([&] { load(); }), ioReadPastEnd);
    EXPECT_EQ(ioCodeOf([&] { saveCatalogue(posix, cat); }), ioFileNotAssigned);
    // The one byte read replaces the first of the defaults 00 01 F4 01 00 00; the other five are
    // saved as they were.
    EXPECT_EQ(readFile(settingsFile()), std::string("\x01\x01\xF4\x01\x00\x00", 6));
    EXPECT_FALSE(pathExists(jobFile()));

    // Each load binds anew.
    load();
    TempDir other;
    loadCatalogue(posix, other.path(), cat);
    appendNewJob(cat, kWindowsDefaults);
    saveCatalogue(posix, cat);
    // The first directory's job file stays as its own load created it, empty. The new job went to
    // the directory loaded last.
    EXPECT_EQ(readFile(jobFile()), "");
    EXPECT_EQ(readFile(other / kJobFileName).size(), kJobRecordSize);
}

TEST_F(CatalogueFiles, LengthByteAboveCapacityReadsAsCapacity) {
    // The bytes 0 and 42 are the lengths of the name (capacity 40) and the source directory
    // (capacity 100). Reading limits 200 to 40 and 255 to 100, so no text runs into the next
    // field, but the bytes themselves are kept and saved again.
    std::string record = recordBytes(1);
    record[0] = static_cast<char>(200);
    record[42] = static_cast<char>(255);
    writeFile(jobFile(), record);
    load();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, record.substr(1, 40));
    EXPECT_EQ(cat.Jobs[0].Name.view().size(), 40u);
    EXPECT_EQ(cat.Jobs[0].SourceDir.view(), record.substr(43, 100));
    saveCatalogue(posix, cat);
    EXPECT_EQ(readFile(jobFile()), record);
}

TEST_F(CatalogueFiles, AReadFailingHalfWayLeavesTheRestAsItWas) {
    // Fewer, as many and more jobs in memory than the file's three records. The list takes the
    // file's length before the records are read: from 1 job it grows with zeroed ones, from 5 it
    // is cut to 3.
    for (const int earlier : {1, 3, 5}) {
        SCOPED_TRACE(earlier);
        cat = Catalogue{};
        for (int i = 0; i < earlier; ++i) cat.Jobs.push_back(jobFrom(recordBytes(100 + i)));
        cat.JobCount = static_cast<uint16_t>(earlier);
        writeFile(jobFile(), recordsBytes(3));

        faulty.clear();
        faulty.failAt(FsOp::RecordRead, 2, 5);
        // The second record fails, so only the first is replaced and listed. With 3 jobs before,
        // positions 1 and 2 still hold the seeds 101 and 102.
        EXPECT_EQ(ioCodeOf([&] { readJobFile(faulty, dir.path(), cat, listInto()); }), 5);
        EXPECT_EQ(cat.JobCount, 3);
        ASSERT_EQ(cat.Jobs.size(), 3u);
        EXPECT_EQ(bytesOf(cat.Jobs[0]), recordBytes(1));
        for (int i = 1; i < 3; ++i)
            EXPECT_EQ(bytesOf(cat.Jobs[i]), i < earlier ? recordBytes(100 + i) : zeros(kJobRecordSize)) << i;
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].first, cat.Jobs[0].Name.str());
    }
}

// Whether the code page of the program's texts has one byte a character.
const bool kOneByteCharacters = std::string("ä€").size() == 2;

// The field holds 100 bytes, not characters. In UTF-8 "ä" has two bytes: after 98 letters it fits
// exactly, after 99 it would need 101, so it is left out whole and 99 bytes are stored.
TEST(NewJob, ValuesAreCutToTheFieldAtACharacterBoundary) {
    const std::string a99(99, 'a');
    const struct {
        std::string source;
        std::string stored;
    } cases[] = {
        {"/home/anna/Dokumente", "/home/anna/Dokumente"},
        {std::string(100, 'a'), std::string(100, 'a')},
        {std::string(101, 'a'), std::string(100, 'a')},
        // Cut before a character of several bytes that does not fit whole
        // (UTF-8); in a code page of one byte a character (Windows-1252) it fits.
        {a99 + "ä", kOneByteCharacters ? a99 + "ä" : a99},
        {a99 + "€", kOneByteCharacters ? a99 + "€" : a99},
        {std::string(98, 'a') + "ä", std::string(98, 'a') + "ä"},
    };
    for (const auto& c : cases) {
        Catalogue cat;
        cat.Jobs.resize(1);
        cat.Jobs[0].Name.assign("alt");
        cat.JobCount = 1;
        // The target is two bytes longer than the source, so it is cut even where the source just
        // fits.
        const std::size_t i = appendNewJob(cat, {c.source, c.source + "/x"});
        ASSERT_EQ(i, 1u);
        EXPECT_EQ(cat.JobCount, 2);
        EXPECT_EQ(cat.Jobs[1].SourceDir.view(), c.stored) << c.source;
        EXPECT_LE(cat.Jobs[1].TargetDir.view().size(), 100u);
        EXPECT_EQ(cat.Jobs[0].Name.view(), "alt");
    }
}

// The limit must be checked before the list grows; otherwise the list would hold 65536 jobs beside
// a count of 65535.
TEST(NewJob, NoneBeyond65535) {
    Catalogue cat;
    cat.Jobs.resize(65535);
    cat.JobCount = 65535;
    EXPECT_THROW(appendNewJob(cat, kWindowsDefaults), ERangeError);
    EXPECT_EQ(cat.JobCount, 65535);
    EXPECT_EQ(cat.Jobs.size(), 65535u);
}

#if defined(_WIN32)
// On Windows a new job starts with the documents and backup directories of
// drive C by their fixed names where the system has them; saved at once it
// is the record the other tests compare with.
TEST(NewJob, SystemDefaultsAreTheDirectoriesOfDriveC) {
    std::vector<std::string> made;
    for (const char* d : {"C:\\Eigene Dateien", "C:\\ZQ_BACKUP"}) {
        if (pathExists(d)) continue;
        makeDirectory(d);
        // Only directories made here are noted for removal; those the system already had are left
        // in place.
        made.push_back(d);
    }
    const std::unique_ptr<IPlatform> platform = makePlatform();
    const NewJobDefaults d = platform->newJobDefaults();
    EXPECT_EQ(d.sourceDir, kWindowsDefaults.sourceDir);
    EXPECT_EQ(d.targetDir, kWindowsDefaults.targetDir);

    TempDir dir;
    Catalogue cat;
    loadCatalogue(platform->fileSystem(), dir.path(), cat);
    ASSERT_EQ(appendNewJob(cat, d), 0u);
    saveCatalogue(platform->fileSystem(), cat);
    const std::string expected = std::string("\x0E") + "Neue Revivudez" + zeros(27) + "\x11" +
                                 "C:\\Eigene Dateien" + zeros(83) + "\x0C" + "C:\\ZQ_BACKUP" + zeros(88) +
                                 std::string("\x00\x01\x00\x00", 4) + "\x04" + "*.*;" + zeros(96);
    EXPECT_EQ(readFile(dir / kJobFileName), expected);
    for (const std::string& m : made) std::filesystem::remove(m);
}
#else
// The documents directory comes from the desktop's user-dirs file, the home
// directory from the password database.
TEST(NewJob, SystemDefaultsFollowTheUserDirectories) {
    const std::optional<std::string> home = userHomeDirectory();
    ASSERT_TRUE(home);
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // A copy, because the pointer from getenv may no longer be valid once the variable is changed.
    const std::optional<std::string> savedConfig = saved ? std::optional<std::string>(saved) : std::nullopt;
    TempDir config;
    setEnvironment("XDG_CONFIG_HOME", &config.path());
    // With "/" as home directory the base is empty, so that the paths below begin with one slash
    // and not two.
    const std::string base = *home == "/" ? "" : *home;

    const std::unique_ptr<IPlatform> platform = makePlatform();
    NewJobDefaults d = platform->newJobDefaults();
    // The configuration directory is still empty, so the documents directory falls back to the
    // home directory itself.
    EXPECT_EQ(d.sourceDir, *home);
    EXPECT_EQ(d.targetDir, base + "/ZQ_BACKUP");

    writeFile(config / "user-dirs.dirs", "# written by the desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The same platform object must see the file written just now, so the defaults may not be kept
    // from the first call.
    d = platform->newJobDefaults();
    EXPECT_EQ(d.sourceDir, base + "/Dokumente");
    EXPECT_EQ(d.targetDir, base + "/ZQ_BACKUP");

    // The environment belongs to the whole process and would reach later tests. A variable that
    // was not set before is passed as null, apart from one that was set but empty.
    setEnvironment("XDG_CONFIG_HOME", savedConfig ? &*savedConfig : nullptr);
}

#endif

}  // namespace
}  // namespace vu::test
