// The copy of one file, on real directories: selection, the overwrite
// question, the copy and its failures, and the archive attribute.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/EngineTestBed.h"

namespace vu::test {
namespace {

using std::chrono::milliseconds;

// The tests compare these texts with the reported lines for exact equality, so leading blanks,
// dots and the number of # signs all count.
const std::string kSourceFailed = "    ### Zugriff auf die Quelldatei nicht möglich! Operation übersprungen.";
const std::string kTargetFailed = "    ### Zugriff auf die Zieldatei nicht möglich! Operation übersprungen.";
const std::string kDirectoryFailed = "   #### Zielverzeichnis konnte nicht angelegt werden !!!";
const std::string kCopyFailed = "    ###Kopierbefehl fehlgeschlagen !!!.";
const std::string kCopied = "    ...Quelldatei kopiert.";
const std::string kReplaced = "    ...Quelldatei kopiert, ...Zieldatei ersetzt.";
// Expected where the source's attribute goes from 32 to 0 or from 33 to 1, and as the last line of
// that file.
const std::string kArchiveCleared = "    ...Quelldatei: Archivbit gesetzt.";
const std::string kArchiveFailed = "    ...Quelldatei: Archivbit-Fehler! #####";

// The waits of a file that never opens: one second after each of five failed attempts, the fifth
// included. A file that opens at the second attempt leaves a single wait.
const std::vector<milliseconds> kFiveSeconds(5, milliseconds(1000));

// 2020-06-15 12:00:00 UTC; an even second, so that one second more packs the same.
constexpr time_t kSomeTime = 1592222400;

void setModificationTime(const std::string& path, time_t t) { setLastWriteTime(path, t); }

void clearOwnerWrite(const std::string& path) { setReadOnly(path, true); }

// The hidden and system attributes (faHidden, faSysFile) as the system marks a file.
void setDosAttributes(const std::string& path, int attributes) {
    // A failed ASSERT leaves this helper, not the test that called it; the caller goes on with an
    // unmarked file.
    ASSERT_TRUE(markHiddenAndSystem(path, attributes & faHidden, attributes & faSysFile)) << path;
}

// Sets the length without writing that many bytes, which is what makes targets and sources of 4
// GiB usable in a test.
void makeSparseFile(const std::string& path, std::int64_t size) {
    writeFile(path, "");
    setFileSize(path, static_cast<std::uint64_t>(size));
}

// Content in which a lost, doubled or swapped block shows. The step of 7 runs through all 26
// letters, and i / 251 shifts the run by one every 251 bytes, so blocks of 2048 bytes do not start
// alike: byte 0 is 'a', byte 2048 is (14336 + 8) % 26 = 18, an 's'.
std::string patternContent(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Fixture with one source and one target directory below the test's own temporary directory. The
// engine, its user interface, clock and file system come from the test bed and live as long as the
// test, so lines, dialogs, statistics and the "replace all" state pile up over several copies
// unless a test clears them.
class FileCopyTest : public ::testing::Test, protected EngineTestBed {
protected:
    // The target directory is left out on purpose of the setup: a test that needs it beforehand
    // creates it, and in the others the copy has to make it.
    void SetUp() override { makeDirectory(src); }

    // The entry as the walk's search with filter 0 delivers it.
    TSearchRec found(const std::string& name, const std::string& dir = {}) {
        // Stays as default-constructed when the search finds nothing. The helper returns a value,
        // so it can't use ASSERT; it records a failure and the test runs on with the empty record.
        TSearchRec rec;
        const auto search = fs.findFirst((dir.empty() ? src : dir) + native("/") + name, kFilterFiles);
        if (!search || !search->next(rec)) ADD_FAILURE() << name << " is not listed by the search";
        return rec;
    }

    // The defaults copy without conditions: every file is selected, the archive attribute stays,
    // and an existing target is replaced without a question. Pass 0 as the last argument to get
    // the question.
    void copy(const std::string& name, uint8_t selection = selAll, uint8_t clearArchiveBit = 0,
              uint8_t replaceAutomatically = 1) {
        engine.CopyOneFile(src, dst, found(name), selection, clearArchiveBit, replaceAutomatically);
    }

    std::string sourceLine(const std::string& name, const std::string& dir = {}) const {
        return "  Quelldatei: " + (dir.empty() ? src : dir) + native("/") + name;
    }
    // The second blank after the colon makes up for the shorter word, so that both paths start in
    // the same column.
    std::string targetLine(const std::string& name, const std::string& dir = {}) const {
        return "  Zieldatei:  " + (dir.empty() ? dst : dir) + native("/") + name;
    }

    // Both paths are built from tmp, which belongs to a base class and is therefore constructed
    // before these members.
    const std::string src = tmp / "src";
    const std::string dst = tmp / "dst";
};

// --- selection ---------------------------------------------------------------

enum class Target { Missing, Older, Equal, Newer, Smaller, Larger, Directory };
// The marks in the selection table are matched to this array by position, so a new state or
// another order here means changing every row there.
constexpr Target kTargets[] = {Target::Missing, Target::Older,  Target::Equal,    Target::Newer,
                               Target::Smaller, Target::Larger, Target::Directory};

// The source is 7 bytes written at kSomeTime; the target states differ from it
// in one respect each.
void makeTarget(const std::string& path, Target target) {
    // "target!" has 7 bytes like the source, so Older, Equal and Newer differ in time alone.
    // Smaller (3 bytes) and Larger (20 bytes) get the source's time, so they differ in size alone.
    // Missing and Directory return early because there is no file to set a time on.
    switch (target) {
    case Target::Missing: return;
    case Target::Directory: makeDirectory(path); return;
    case Target::Smaller: writeFile(path, "abc"); break;
    case Target::Larger: writeFile(path, "twenty bytes of old!"); break;
    default: writeFile(path, "target!"); break;
    }
    const time_t offset = target == Target::Older ? -3600 : target == Target::Newer ? 3600 : 0;
    setModificationTime(path, kSomeTime + offset);
}

// Runs every rule against every attribute value and target state of the table. Whether a file was
// selected is read from the reported lines: a selected file reports at least its source path, an
// unselected one reports nothing.
TEST_F(FileCopyTest, SelectionByRuleAttributeAndTarget) {
    struct Row {
        uint8_t selection;
        int32_t attr;
        const char* selected;  // one mark per target state, in the order of kTargets
    };
    // What the rows fix: selArchiveBit accepts exactly 32 and 33, and one more bit, as in 34 = 32
    // + 2, rules the file out. selNewer and selLarger ignore the attribute and treat a missing
    // target, or a directory of that name, as a reason to copy. Unknown rules such as 4 and 255
    // select nothing.
    const Row rows[] = {
        //                       Mi Ol Eq Ne Sm La Di
        {selAll, 0,             "x  x  x  x  x  x  x"},
        {selAll, 32,            "x  x  x  x  x  x  x"},
        {selAll, 8224,          "x  x  x  x  x  x  x"},
        {selArchiveBit, 32,     "x  x  x  x  x  x  x"},
        {selArchiveBit, 33,     "x  x  x  x  x  x  x"},
        {selArchiveBit, 0,      ".  .  .  .  .  .  ."},
        {selArchiveBit, 1,      ".  .  .  .  .  .  ."},
        {selArchiveBit, 34,     ".  .  .  .  .  .  ."},  // with hidden
        {selArchiveBit, 8224,   ".  .  .  .  .  .  ."},  // with not content indexed
        {selArchiveBit, 2080,   ".  .  .  .  .  .  ."},  // with compressed
        {selNewer, 0,           "x  x  .  .  .  .  x"},
        {selNewer, 32,          "x  x  .  .  .  .  x"},
        {selLarger, 0,          "x  .  .  .  x  .  x"},
        {selLarger, 33,         "x  .  .  .  x  .  x"},
        {4, 32,                 ".  .  .  .  .  .  ."},
        {255, 32,               ".  .  .  .  .  .  ."},
    };
    int n = 0;
    for (const Row& row : rows) {
        std::string marks;
        // Drops the blanks that only align the table, so that marks[t] belongs to kTargets[t].
        for (const char* p = row.selected; *p; ++p)
            if (*p != ' ') marks += *p;
        // Guards the index below: a row with too few marks would otherwise be read past its end.
        ASSERT_EQ(marks.size(), std::size(kTargets));
        for (std::size_t t = 0; t < std::size(kTargets); ++t) {
            SCOPED_TRACE(testing::Message() << "selection " << int{row.selection} << ", attr " << row.attr
                                            << ", target state " << t);
            // A fresh pair of directories for each of the 16 * 7 = 112 combinations, so no target
            // is left over from an earlier one.
            const std::string number = std::to_string(n);
            const std::string sdir = tmp / ("s" + number);
            const std::string ddir = tmp / ("d" + number);
            ++n;
            makeDirectory(sdir);
            makeDirectory(ddir);
            writeFile(sdir + native("/f"), "source!");
            setModificationTime(sdir + native("/f"), kSomeTime);
            makeTarget(ddir + native("/f"), kTargets[t]);
            const std::string before = kTargets[t] == Target::Missing || kTargets[t] == Target::Directory
                                           ? std::string()
                                           : readFile(ddir + native("/f"));
            TSearchRec rec = found("f", sdir);
            // The value is changed in the record and not on disk, which lets the table use values
            // such as 8224 or 2080 that a test could not easily give a real file. It works because
            // the selection goes by the record.
            rec.Attr = row.attr;
            ui.lines.clear();

            engine.CopyOneFile(sdir, ddir, rec, row.selection, 0, 1);

            const bool selected = marks[t] == 'x';
            EXPECT_EQ(!ui.lines.empty(), selected);
            // With a directory in the way the file is selected but can't be copied, so there is no
            // content to compare. TargetNameThatIsADirectory looks at that failure.
            if (kTargets[t] == Target::Directory) continue;
            if (selected)
                EXPECT_EQ(readFile(ddir + native("/f")), "source!");
            else if (kTargets[t] == Target::Missing)
                EXPECT_FALSE(pathExists(ddir + native("/f")));
            else
                EXPECT_EQ(readFile(ddir + native("/f")), before);
        }
    }
    EXPECT_TRUE(ui.shownDialogs.empty());
}

// Both files hold three bytes and differ only in time and text, so the result depends on the time
// comparison alone.
TEST_F(FileCopyTest, NewerComparesPackedTimesAsSignedNumbers) {
    struct Row {
        const char* what;
        time_t source, target;
        bool selected;
    };
    // 2050 packs with the top bit set, so as a signed number it is older than 2020.
    const time_t in2020 = kSomeTime, in2050 = 2539080000;
    // The packed form keeps the years since 1980 in its top seven bits and the seconds in steps of
    // two. 2020 gives 40 and 2050 gives 70; 70 is above 63 and reaches the sign bit, which makes
    // the 2050 value negative. That is why 2020 replaces 2050 and not the other way round.
    const Row rows[] = {
        {"two seconds newer", in2020 + 2, in2020, true},
        {"one second newer packs equal", in2020 + 1, in2020, false},
        {"2020 over 2050", in2020, in2050, true},
        {"2050 over 2020", in2050, in2020, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dirs;
        makeDirectory(dirs / "s");
        writeFile(dirs / "s/f", "new");
        setModificationTime(dirs / "s/f", row.source);
        makeDirectory(dirs / "d");
        writeFile(dirs / "d/f", "old");
        setModificationTime(dirs / "d/f", row.target);
        ui.lines.clear();
        engine.CopyOneFile(dirs / "s", dirs / "d", found("f", dirs / "s"), selNewer, 0, 1);
        EXPECT_EQ(!ui.lines.empty(), row.selected);
        EXPECT_EQ(readFile(dirs / "d/f"), row.selected ? "new" : "old");
    }
}

// Cut to 32 signed bits, 0x80000010 would be -2147483632 and 0x100000010 would be 16. The 100-byte
// source would beat both and be copied, so an empty line list proves the comparison uses the whole
// size.
TEST_F(FileCopyTest, LargerComparesFullSizes) {
    // Targets of 2 GiB and 4 GiB whose low 32 bits are a small or negative
    // number; a 100-byte source is larger than neither.
    for (const std::int64_t size : {std::int64_t{0x80000010}, std::int64_t{0x100000010}}) {
        SCOPED_TRACE(size);
        TempDir dirs;
        makeDirectory(dirs / "s");
        writeFile(dirs / "s/f", std::string(100, 'x'));
        makeDirectory(dirs / "d");
        makeSparseFile(dirs / "d/f", size);
        ui.lines.clear();
        engine.CopyOneFile(dirs / "s", dirs / "d", found("f", dirs / "s"), selLarger, 0, 1);
        EXPECT_TRUE(ui.lines.empty());
    }
}

TEST_F(FileCopyTest, LargerComparesFullSizesOfSourcesOf4GiBAndMore) {
    // Sources whose low 32 bits are 0 or small against smaller and larger
    // targets. The question before replacing, answered "&Nein", shows that a
    // file was selected without copying gigabytes.
    const struct {
        // In the low 32 bits the first three sources are 0, 16 and 16, which would lose against
        // 100 and, taken unsigned, against 0xFFFFFFFF. In full they are larger, the third by just
        // 17 bytes. The last two cases, equal and 16 bytes smaller, must not be selected.
        std::int64_t source, target;
        bool selected;
    } cases[] = {
        {std::int64_t{0x100000000}, 100, true},
        {std::int64_t{0x100000010}, 100, true},
        {std::int64_t{0x100000010}, std::int64_t{0xFFFFFFFF}, true},
        {std::int64_t{0x100000010}, std::int64_t{0x100000010}, false},
        {std::int64_t{0x100000010}, std::int64_t{0x100000020}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " against " << c.target);
        TempDir dirs;
        makeDirectory(dirs / "s");
        makeDirectory(dirs / "d");
        makeSparseFile(dirs / "s/f", c.source);
        makeSparseFile(dirs / "d/f", c.target);
        ui.shownDialogs.clear();
        // The answer has to be queued before the call, since the question is asked in the middle
        // of it.
        ui.answer(DialogResult::No);
        engine.CopyOneFile(dirs / "s", dirs / "d", found("f", dirs / "s"), selLarger, 0, /*ReplaceAutomatically*/ 0);
        ASSERT_EQ(ui.shownDialogs.size(), c.selected ? 1u : 0u);
        if (c.selected) {
            EXPECT_EQ(ui.shownDialogs[0].topic, DialogTopic::ReplaceTarget);
        }
        // In the cases without a question the queued answer is still there; left in place, it
        // would be used up by a later case.
        ui.answers.clear();
        // After "No", and also without selection, the target keeps its length.
        EXPECT_EQ(std::filesystem::file_size(dirs / "d/f"), static_cast<std::uintmax_t>(c.target));
    }
}

// If the lookup of the target passed over hidden or system files, they would count as missing and
// all four rows would be selected. The two rows that expect no line show that the target's own
// time and size are used.
TEST_F(FileCopyTest, HiddenOrSystemTargetComparesWithItsRealTimeAndSize) {
    struct Row {
        const char* what;
        uint8_t selection;
        int dosAttributes;
        time_t targetTime;
        std::string targetContent;
        bool selected;
    };
    const Row rows[] = {
        {"hidden, newer", selNewer, faHidden, kSomeTime + 3600, "target!", false},
        {"hidden, older", selNewer, faHidden, kSomeTime - 3600, "target!", true},
        {"system, larger", selLarger, faSysFile, kSomeTime, "twenty bytes of old!", false},
        {"system, smaller", selLarger, faSysFile, kSomeTime, "abc", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dirs;
        makeDirectory(dirs / "s");
        writeFile(dirs / "s/f", "source!");
        setModificationTime(dirs / "s/f", kSomeTime);
        makeDirectory(dirs / "d");
        writeFile(dirs / "d/f", row.targetContent);
        setModificationTime(dirs / "d/f", row.targetTime);
        setDosAttributes(dirs / "d/f", row.dosAttributes);
        ui.lines.clear();
        engine.CopyOneFile(dirs / "s", dirs / "d", found("f", dirs / "s"), row.selection, 0, 1);
        if (row.selected) {
            ASSERT_FALSE(ui.lines.empty());
            // "Ersetzt" instead of a plain copy: the marked target was recognised as existing, and
            // its attribute did not stop the replacement.
            EXPECT_EQ(ui.lines.back(), kReplaced);
        } else {
            EXPECT_TRUE(ui.lines.empty());
        }
    }
}

// --- the copy ----------------------------------------------------------------

TEST_F(FileCopyTest, CopiesEveryLengthAroundTheBlockSize) {
    // No block, a short one, one byte to either side of a full block, exactly three blocks, and 48
    // full blocks with a rest of 1696 bytes.
    for (const std::size_t size : {0, 1, 2047, 2048, 2049, 3 * 2048, 100000}) {
        SCOPED_TRACE(size);
        const std::string name = "f" + std::to_string(size);
        writeFile(src + native("/") + name, patternContent(size));
        ui.lines.clear();
        copy(name);
        EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine(name), targetLine(name), kCopied}));
        EXPECT_EQ(readFile(dst + native("/") + name), patternContent(size));

        // Once more over the copy just made: now it replaces.
        writeFile(src + native("/") + name, patternContent(size + 1).substr(1));
        ui.lines.clear();
        copy(name);
        EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine(name), targetLine(name), kReplaced}));
        // Dropping the first byte of a pattern one byte longer gives the same length with shifted
        // letters. For every size but 0 a target that was not really replaced would therefore
        // differ.
        EXPECT_EQ(readFile(dst + native("/") + name), patternContent(size + 1).substr(1));
    }
    EXPECT_TRUE(ui.shownDialogs.empty());
    EXPECT_TRUE(clock.waits.empty());
    // Seven sizes, each copied twice. The message pump runs once per copied file, whatever its
    // length, and not at all for a file that fails to open.
    EXPECT_EQ(ui.pumpCount, 14);
    EXPECT_EQ(engine.state().statistics.copied, 14u);
    EXPECT_EQ(engine.state().statistics.failed, 0u);
}

TEST_F(FileCopyTest, MakesTheTargetDirectoryWithItsParentsOnlyForACopiedFile) {
    writeFile(src + native("/f"), "x");
    const std::string deep = dst + native("/a/b/c");
    engine.CopyOneFile(src, deep, found("f"), 4, 0, 1);  // selects nothing
    // Not even the outermost directory exists, so directories are made after the selection and a
    // run that copies nothing leaves no empty ones behind.
    EXPECT_FALSE(pathExists(dst));
    engine.CopyOneFile(src, deep, found("f"), selAll, 0, 1);
    EXPECT_EQ(readFile(deep + native("/f")), "x");
}

// After a file was copied, the engine takes its target directory as ready and goes straight to
// creating the next file. Only when that creation fails and the directory is gone does it make the
// directory again.
TEST_F(FileCopyTest, TargetDirectoryOfTheLastFileIsTakenAsReadyYetMadeAgainWhenItWent) {
    struct Row {
        const char* what;
        std::function<void(const std::string& deep)> between;  // done after the first file
        std::vector<std::string> tail;  // the second file's lines after its two path lines
        std::size_t waits;
        // Attempts to create the second file. With the directory removed there are two: the first
        // fails, the directory is made again, and the next succeeds without a wait. With the
        // directory in place but the target blocked there are five, and the directory is not asked
        // for at all.
        int creations;
        int directoryCalls;  // of the second file
        bool copied;
    };
    const Row rows[] = {
        {"left alone: not asked for again", [](const std::string&) {}, {kCopied}, 0, 1, 0, true},
        {"removed with its parents", [this](const std::string&) { removeAll(dst); },
         {kCopied}, 0, 2, 1, true},
        {"replaced by a file", [](const std::string& deep) {
             // The directory has to go before a file can take its name. That file then keeps the
             // directory from being made again, which ends the copy after one attempt and without
             // waits.
             std::filesystem::remove_all(deep);
             writeFile(deep, "no directory");
         }, {kDirectoryFailed}, 0, 1, 1, false},
        // Still there: the failed creation is the first of the five attempts.
        {"holding a read-only target", [](const std::string& deep) {
             writeFile(deep + native("/g"), "old");
             // Comes after the write, since a read-only file could not be filled any more.
             clearOwnerWrite(deep + native("/g"));
         }, {kTargetFailed}, 5, 5, 0, false},
        {"holding a directory of the target's name", [](const std::string& deep) { makeDirectory(deep + native("/g")); },
         {kTargetFailed}, 5, 5, 0, false},
    };
    writeFile(src + native("/f"), "f");
    writeFile(src + native("/g"), "g");
    const std::string deep = dst + native("/a/b");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The engine is shared by the rows, so it may still take this directory as ready from the
        // row before. The check of the first file's content confirms that it copes with that as
        // well.
        removeAll(dst);
        engine.CopyOneFile(src, deep, found("f"), selAll, 0, 1);
        ASSERT_EQ(readFile(deep + native("/f")), "f");
        row.between(deep);
        // Together with the resets below, this drops what the first file left, so that the counts,
        // lines, waits and statistics checked are those of the second file alone.
        fs.clear();
        ui.lines.clear();
        clock.waits.clear();
        engine.state().statistics = {};

        engine.CopyOneFile(src, deep, found("g"), selAll, 0, 1);

        // Both path lines are expected even if the directory can't be made: it was taken as ready,
        // so the target line is already out when the failure shows. A directory that fails on
        // first use leaves just the source line, as in TargetDirectoryTooLongForTheFileSystem.
        std::vector<std::string> expected = {sourceLine("g"), targetLine("g", deep)};
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(ui.lines, expected);
        EXPECT_EQ(clock.waits, std::vector<milliseconds>(row.waits, milliseconds(1000)));
        EXPECT_EQ(fs.count(FsOp::CreateForWriting), row.creations);
        EXPECT_EQ(fs.count(FsOp::ForceDirectories), row.directoryCalls);
        EXPECT_EQ(engine.state().statistics.copied, row.copied ? 1u : 0u);
        if (row.copied) {
            EXPECT_EQ(readFile(deep + native("/g")), "g");
        }
    }
}

TEST_F(FileCopyTest, OverwriteQuestionAcrossSeveralFiles) {
    makeDirectory(dst);
    const char* names[] = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
    for (const char* name : names) {
        writeFile(src + native("/") + name, std::string("new ") + name);
        writeFile(dst + native("/") + name, "old");
    }
    writeFile(src + native("/fresh.txt"), "fresh");

    // A new target and an automatic replace never ask.
    copy("fresh.txt", selAll, 0, 0);
    copy("a.txt", selAll, 0, 1);
    EXPECT_TRUE(ui.shownDialogs.empty());
    // The automatic replace just before has put the new content there; the old one is restored so
    // that a.txt can be asked about and visibly replaced.
    writeFile(dst + native("/a.txt"), "old");
    ui.lines.clear();

    ui.answer(DialogResult::Yes);
    ui.answer(DialogResult::No);
    // Closing the dialog counts as "Yes": c.txt is among the replaced files below.
    ui.answer(DialogResult::Closed);
    // Four answers serve five files. "Yes to all" is given for d.txt, so e.txt is replaced without
    // a question and needs no answer of its own.
    ui.answer(DialogResult::YesToAll);
    for (const char* name : names) copy(name, selAll, 0, 0);

    ASSERT_EQ(ui.shownDialogs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ui.shownDialogs[i].text, std::string("Datei ") + names[i] + " existiert. Datei Ersetzen ?");
        EXPECT_EQ(ui.shownDialogs[i].type, DialogType::Confirmation);
        EXPECT_EQ(ui.shownDialogs[i].buttons, unsigned{mbYes | mbNo | mbYesToAll});
    }
    // "&Nein" leaves b.txt as it was and no line at all.
    std::vector<std::string> expected;
    for (const char* name : {"a.txt", "c.txt", "d.txt", "e.txt"})
        expected.insert(expected.end(), {sourceLine(name), targetLine(name), kReplaced});
    EXPECT_EQ(ui.lines, expected);
    EXPECT_EQ(readFile(dst + native("/b.txt")), "old");
    for (const char* name : {"a.txt", "c.txt", "d.txt", "e.txt"})
        EXPECT_EQ(readFile(dst + native("/") + name), std::string("new ") + name);
    EXPECT_TRUE(engine.state().ReplaceAll);
    // Counts b.txt, the one file refused by "No".
    EXPECT_EQ(engine.state().statistics.skipped, 1u);

    // "A&lle Ja" holds for the rest of the run, in a later job's target too.
    const std::string otherTarget = tmp / "other";
    makeDirectory(otherTarget);
    // The same name that was refused before. The earlier "No" was for that one question, while
    // "yes to all" stays in the engine's state and now decides.
    writeFile(otherTarget + native("/b.txt"), "old");
    engine.CopyOneFile(src, otherTarget, found("b.txt"), selAll, 0, 0);
    EXPECT_EQ(ui.shownDialogs.size(), 4u);
    EXPECT_EQ(readFile(otherTarget + native("/b.txt")), "new b.txt");
}

TEST_F(FileCopyTest, SourceThatVanishedAfterTheSearch) {
    writeFile(src + native("/gone"), "x");
    // Taken while the file still exists, as in a walk that lists a file which is deleted before
    // its turn comes.
    const TSearchRec rec = found("gone");
    ASSERT_EQ(std::remove((src + native("/gone")).c_str()), 0);

    engine.CopyOneFile(src, dst, rec, selAll, 1, 1);

    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("gone"), targetLine("gone"), kSourceFailed}));
    EXPECT_EQ(clock.waits, kFiveSeconds);
    // Nothing is left under the target directory: no empty target and no partial copy.
    EXPECT_EQ(listDirectory(dst), std::vector<std::string>{});
    EXPECT_EQ(ui.pumpCount, 0);
    EXPECT_EQ(engine.state().statistics.failed, 1u);
}

#if !defined(_WIN32)
// POSIX only: Windows has no FIFO a search could deliver.
TEST_F(FileCopyTest, SpecialFileIsNeverOpened) {
    // A FIFO read without a writer would block the run for good.
    ASSERT_EQ(::mkfifo((src + native("/pipe")).c_str(), 0666), 0);
    TSearchRec rec;
    const auto search = fs.findFirst(src + native("/*"), kFilterFiles);
    // If the search does list something, next() has filled the record, and the message shows its
    // name.
    EXPECT_FALSE(search && search->next(rec)) << "the search lists " << rec.Name;

    // The search doesn't deliver the pipe, so the record is made by hand to reach the copy itself.
    // It must treat the pipe as a source that can't be opened, with the usual attempts, and must
    // return instead of hanging.
    rec = TSearchRec{};
    rec.Name = "pipe";
    rec.Attr = faSysFile;
    engine.CopyOneFile(src, dst, rec, selAll, 0, 1);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("pipe"), targetLine("pipe"), kSourceFailed}));
    EXPECT_EQ(clock.waits, kFiveSeconds);
}

#endif

TEST_F(FileCopyTest, TargetNameThatIsADirectory) {
    writeFile(src + native("/f"), "x");
    makeDirectory(dst);
    makeDirectory(dst + native("/f"));

    // It counts as no target: selected even under selNewer, and no question.
    copy("f", selNewer, 1, 0);

    EXPECT_TRUE(ui.shownDialogs.empty());
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("f"), targetLine("f"), kTargetFailed}));
    EXPECT_EQ(clock.waits, kFiveSeconds);
    // The directory is still the sole entry, so the failed attempts left no file beside it.
    EXPECT_EQ(listDirectory(dst), std::vector<std::string>{"f"});
    // Clearing was asked for, but the attribute stays set after a failed copy, so that
    // selArchiveBit picks the file up again.
    EXPECT_EQ(found("f").Attr, faArchive);  // no archive step
}

#if !defined(_WIN32)
// POSIX only: a symbolic link made by any user.
TEST_F(FileCopyTest, DanglingLinkOfTheTargetsNameIsATargetThatIsReplaced) {
    writeFile(src + native("/f"), "new");
    makeDirectory(dst);
    // The link points to a name that doesn't exist. A check that follows links would report no
    // target and skip the question; the dialog expected below shows that the link itself counts as
    // existing.
    ASSERT_EQ(::symlink("nowhere", (dst + native("/f")).c_str()), 0);
    ui.answer(DialogResult::Yes);

    copy("f", selAll, 0, 0);

    ASSERT_EQ(ui.shownDialogs.size(), 1u);
    EXPECT_EQ(ui.shownDialogs[0].text, "Datei f existiert. Datei Ersetzen ?");
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("f"), targetLine("f"), kReplaced}));
    EXPECT_EQ(readFile(dst + native("/f")), "new");
}

#endif

// Answering "Yes" does not lift the write protection. On POSIX, renaming a new file over a
// read-only one is allowed if the directory is writable, so the refusal can't be left to the
// rename.
TEST_F(FileCopyTest, ReadOnlyTargetIsAskedForThenRefused) {
    writeFile(src + native("/f"), "new");
    makeDirectory(dst);
    writeFile(dst + native("/f"), "old");
    clearOwnerWrite(dst + native("/f"));
    ui.answer(DialogResult::Yes);

    copy("f", selAll, 0, 0);

    ASSERT_EQ(ui.shownDialogs.size(), 1u);
    EXPECT_EQ(ui.shownDialogs[0].text, "Datei f existiert. Datei Ersetzen ?");
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("f"), targetLine("f"), kTargetFailed}));
    EXPECT_EQ(clock.waits, kFiveSeconds);
    EXPECT_EQ(readFile(dst + native("/f")), "old");
    EXPECT_EQ(listDirectory(dst), std::vector<std::string>{"f"});
}

TEST_F(FileCopyTest, TargetDirectoryTooLongForTheFileSystem) {
    writeFile(src + native("/f"), "x");
    // One path component of 300 characters, more than the 255 that common file systems allow.
    const std::string tooLong = dst + native("/") + std::string(300, 'n');
    engine.CopyOneFile(src, tooLong, found("f"), selAll, 0, 1);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("f"), kDirectoryFailed}));
    // A directory that can't be made is reported at once; the five attempts with their waits apply
    // to opening files.
    EXPECT_TRUE(clock.waits.empty());
}

TEST_F(FileCopyTest, FaultOnEachStepKeepsTheEarlierTarget) {
    // 2048 + 2048 + 904 bytes. Failing the second read or write therefore hits a copy that already
    // has one block behind it and one still to come.
    const std::string content = patternContent(5000);  // three blocks
    struct Row {
        const char* what;
        FsOp op;
        // Which call of the operation fails, counted from 1. With sticky set, the later calls fail
        // too, which is what uses up all five attempts; without it the next attempt succeeds.
        int nth;
        bool sticky;
        int pathLines;  // how many of the two path lines come first
        std::vector<std::string> tail;
        bool copyDialog;
        // Whether the new content stands under the target's name afterwards. This is not the same
        // as a reported success: in the "source close" row the content is new although the copy is
        // reported as failed.
        bool replaced;
        std::size_t waits;
    };
    const Row rows[] = {
        {"source never opens", FsOp::OpenForReading, 1, true, 2, {kSourceFailed}, false, false, 5},
        {"source opens at the second attempt", FsOp::OpenForReading, 1, false, 2, {kReplaced, kArchiveCleared},
         false, true, 1},
        {"target never opens", FsOp::CreateForWriting, 1, true, 2, {kTargetFailed}, false, false, 5},
        {"read", FsOp::Read, 2, false, 2, {kCopyFailed}, true, false, 0},
        {"write", FsOp::Write, 2, false, 2, {kCopyFailed}, true, false, 0},
        {"short write", FsOp::ShortWrite, 2, false, 2, {kCopyFailed}, true, false, 0},
        {"target close and rename", FsOp::OutputClose, 1, false, 2, {kCopyFailed}, true, false, 0},
        // The copy already stands under its name when the source's close fails;
        // reporting a failure keeps the archive attribute, so the next run copies again.
        {"source close", FsOp::InputClose, 1, false, 2, {kCopyFailed}, true, true, 0},
        {"target directory", FsOp::ForceDirectories, 1, false, 1, {kDirectoryFailed}, false, false, 0},
        {"set attributes", FsOp::SetAttributes, 1, false, 2, {kReplaced, kArchiveFailed}, false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dirs;
        const std::string s = dirs / "src", d = dirs / "dst";
        makeDirectory(s);
        makeDirectory(d);
        writeFile(s + native("/f.txt"), content);
        writeFile(d + native("/f.txt"), "earlier copy");
        FakeClock clockHere;
        ScriptedUserInterface uiHere;
        // A new engine, clock and user interface per row keep the state of one failure out of the
        // next. The file system is the fixture's and is shared, so its faults are cleared before
        // and after the copy.
        BackupEngine engineHere{fs, clockHere, uiHere, germanDateTimeFormat(), dirs.path()};
        fs.clear();
        fs.failAt(row.op, row.nth, 5, row.sticky);

        engineHere.CopyOneFile(s, d, found("f.txt", s), selAll, 1, 1);
        // Removes the fault before the checks: found() searches through the same file system
        // object.
        fs.clear();

        std::vector<std::string> expectedLines = {sourceLine("f.txt", s), targetLine("f.txt", d)};
        // Cuts the list to the source line when the directory can't be made, because the target
        // line is written after that step.
        expectedLines.resize(row.pathLines);
        expectedLines.insert(expectedLines.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(uiHere.lines, expectedLines);
        if (row.copyDialog) {
            ASSERT_EQ(uiHere.shownDialogs.size(), 1u);
            // The target's path, also when it was the source that failed.
            EXPECT_EQ(uiHere.shownDialogs[0].text, "Datei <" + d + native("/f.txt> Kopierbefehl fehlgeschlagen !!!"));
            EXPECT_EQ(uiHere.shownDialogs[0].type, DialogType::Error);
            EXPECT_EQ(uiHere.shownDialogs[0].buttons, unsigned{mbOK});
            // The error dialog is shown first and the line is reported once it has been answered.
            EXPECT_EQ(std::vector<std::string>(uiHere.events.end() - 2, uiHere.events.end()),
                      (std::vector<std::string>{"dialog", "line"}));
        } else {
            EXPECT_TRUE(uiHere.shownDialogs.empty());
        }
        EXPECT_EQ(readFile(d + native("/f.txt")), row.replaced ? content : "earlier copy");
        // No working file of the interrupted copy may stay beside the target.
        EXPECT_EQ(listDirectory(d), std::vector<std::string>{"f.txt"});
        EXPECT_EQ(clockHere.waits, std::vector<milliseconds>(row.waits, milliseconds(1000)));
        // Success is derived from the expected lines. The "source close" row thus counts as not
        // copied, with no pump call and the archive attribute kept, even though its target was
        // replaced.
        const bool copied = std::find(row.tail.begin(), row.tail.end(), kReplaced) != row.tail.end();
        EXPECT_EQ(uiHere.pumpCount, copied ? 1 : 0);
        if (runsUnderWine()) {
            RecordProperty("archive", kWineArchiveAttribute);
        } else {
            EXPECT_EQ(found("f.txt", s).Attr, copied && row.op != FsOp::SetAttributes ? 0 : faArchive);
        }
        const RunStatistics& st = engineHere.state().statistics;
        EXPECT_EQ(st.copied, copied ? 1u : 0u);
        // Every row counts one failure except the one whose source opens at the second attempt.
        // The "set attributes" row counts twice, once as copied and once as failed.
        EXPECT_EQ(st.failed, row.op == FsOp::OpenForReading && !row.sticky ? 0u : 1u);
    }
}

// --- the archive attribute ---------------------------------------------------

TEST_F(FileCopyTest, ArchiveClearingByAttributeValue) {
    if (runsUnderWine()) GTEST_SKIP() << kWineArchiveAttribute;
    struct Row {
        const char* what;
        bool readOnly;
        bool clearedBefore;
        uint8_t selection;
        uint8_t clearArchiveBit;
        // The value the search must report before the copy; 33 is archive (32) plus read-only (1).
        // Clearing takes away the 32 alone, so 33 becomes 1 and the file stays read-only.
        int32_t attrBefore;
        bool archiveLine;
        int32_t attrAfter;
    };
    const Row rows[] = {
        {"archive, under selArchiveBit", false, false, selArchiveBit, 1, 32, true, 0},
        {"archive and read-only, under selArchiveBit", true, false, selArchiveBit, 1, 33, true, 1},
        {"archive, under selAll", false, false, selAll, 1, 32, true, 0},
        {"archive and read-only, under selAll", true, false, selAll, 1, 33, true, 1},
        {"already cleared", false, true, selAll, 1, 0, false, 0},
        {"not asked to clear", false, false, selAll, 0, 32, false, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dirs;
        const std::string s = dirs / "s";
        makeDirectory(s);
        writeFile(s + native("/f"), "content");
        if (row.clearedBefore) {
            // Done before the read-only step, because setting the value to 0 would take that
            // attribute away again.
            ASSERT_EQ(fs.setAttributes(s + native("/f"), 0), 0);
        }
        if (row.readOnly) clearOwnerWrite(s + native("/f"));
        const TSearchRec rec = found("f", s);
        // Checks the starting point, so that a file system which reports other values fails here
        // and not in the copy's results.
        ASSERT_EQ(rec.Attr, row.attrBefore);
        ui.lines.clear();

        engine.CopyOneFile(s, dirs / "d", rec, row.selection, row.clearArchiveBit, 1);

        // Two path lines and the copy's result, plus the archive line where the attribute was
        // cleared. An attribute that is already clear, or is to be kept, adds no line.
        ASSERT_EQ(ui.lines.size(), row.archiveLine ? 4u : 3u);
        if (row.archiveLine) {
            EXPECT_EQ(ui.lines.back(), kArchiveCleared);
        }
        EXPECT_EQ(found("f", s).Attr, row.attrAfter);

        // A cleared file is not selected by selArchiveBit on the next run.
        ui.lines.clear();
        engine.CopyOneFile(s, dirs / "d", found("f", s), selArchiveBit, 1, 1);
        // After clearing, 0 or 1 is left and the second run passes the file over. In the row that
        // did not ask for clearing, 32 remains and the file is copied again.
        EXPECT_EQ(ui.lines.empty(), row.attrAfter == 0 || row.attrAfter == 1);
    }
}

TEST_F(FileCopyTest, ArchiveAttributeComesBackWhenTheSourceIsWrittenAgain) {
    if (runsUnderWine()) GTEST_SKIP() << kWineArchiveAttribute;
    writeFile(src + native("/f"), "first");
    copy("f", selArchiveBit, 1);
    ASSERT_EQ(found("f").Attr, 0);

    writeFile(src + native("/f"), "second");
    // Writing to the file sets the attribute again, which is what makes selArchiveBit pick up
    // changed files. Without it the second copy below would select nothing.
    ASSERT_EQ(found("f").Attr, faArchive);
    ui.lines.clear();
    copy("f", selArchiveBit, 1);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("f"), targetLine("f"), kReplaced, kArchiveCleared}));
    EXPECT_EQ(readFile(dst + native("/f")), "second");
}

TEST_F(FileCopyTest, ArchiveClearingLooksOnlyAtTheSearchedValue) {
    // The file's archive attribute is set, but the walk saw a further bit: no
    // clearing and no line, and the value is not read again.
    writeFile(src + native("/f"), "x");
    TSearchRec rec = found("f");
    // 32 + 8192 = 8224, while the file on disk still has 32. The copy runs under selAll, since
    // selArchiveBit would not select this value.
    rec.Attr = faArchive | 8192;
    engine.CopyOneFile(src, dst, rec, selAll, 1, 1);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{sourceLine("f"), targetLine("f"), kCopied}));
    // Still set on disk, although clearing was asked for and the copy succeeded.
    EXPECT_EQ(found("f").Attr, faArchive);
}

}  // namespace
}  // namespace vu::test
