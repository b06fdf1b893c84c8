// The dry run: the same decisions, questions and lines as the real run of
// the same jobs, with the copy and archive lines saying what would be done,
// and not a byte changed on the disk.
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DryRunFileSystem.h"
#include "platform/Errors.h"
#include "support/EngineTestBed.h"
#include "support/TestJobs.h"

namespace vu::test {
namespace {

// 2020-06-15 12:00:00 UTC, and a day earlier.
constexpr time_t kNewer = 1592222400;
// A full day lies between the two times, far more than the coarsest step in which a file system
// stores them, so rounding cannot turn older into equal.
constexpr time_t kOlder = kNewer - 86400;

void setModificationTime(const std::string& path, time_t t) { setLastWriteTime(path, t); }

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

// Everything below root as it stands: kind, size, time, content, permission
// bits and the archive stamp of every entry.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    // The iterator does not descend into directory links, so what is written through a link shows
    // up only if the link's target lies below root as well. It visits entries in no fixed order;
    // the map sorts them by path, which makes two snapshots comparable.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        std::string state = entryState(path);
        // is_regular_file follows links, hence the second test: content is read for real files
        // only, and a link is described by its state alone.
        if (entry.is_regular_file() && !entry.is_symlink()) state += " " + readFile(path);
        entries[path] = state;
    }
    return entries;
}

// The real run's lines as the dry run says them.
std::vector<std::string> asDryRunLines(std::vector<std::string> lines) {
    // Only whole lines are replaced, leading blanks included. A line that is not a key here passes
    // unchanged, so it has to be identical in both runs.
    const std::map<std::string, std::string> dry = {
        {"    ...Quelldatei kopiert.", "    ...Quelldatei würde kopiert."},
        {"    ...Quelldatei kopiert, ...Zieldatei ersetzt.", "    ...Quelldatei würde kopiert, ...Zieldatei würde ersetzt."},
        {"    ...Quelldatei: Archivbit gesetzt.", "    ...Quelldatei: Archivbit würde gesetzt."},
    };
    for (std::string& line : lines)
        if (const auto it = dry.find(line); it != dry.end()) line = it->second;
    return lines;
}

std::vector<std::string> dialogTexts(const std::vector<DialogCall>& dialogs) {
    std::vector<std::string> texts;
    for (const DialogCall& dialog : dialogs) texts.push_back(dialog.text);
    return texts;
}

class DryRunTest : public testing::Test, public EngineTestBed {
protected:
    // Runs the jobs on engine with the answers given, and gives the lines.
    std::vector<std::string> run(BackupEngine& on, const std::vector<TBackupJob>& jobs,
                                 const std::vector<DialogResult>& answers) {
        // A settings block of zeros first, then the few values the runs need; the memset has to
        // come before them or it would wipe them. ReplaceProtocol thus stays 0.
        Catalogue cat;
        std::memset(&cat.Settings, 0, sizeof cat.Settings);
        cat.Settings.WriteProtocol = 1;
        cat.Settings.setWarnSizeKB(500);
        cat.Jobs = jobs;
        // The count is kept apart from the vector and must match its size.
        cat.JobCount = static_cast<uint16_t>(jobs.size());
        // Both lists live in ui, which the dry and the real run share. Answers left over from the
        // run before are replaced and its dialogs dropped, so each run starts with the same
        // answers and shows only its own questions.
        ui.answers.assign(answers.begin(), answers.end());
        ui.shownDialogs.clear();
        on.RunBackup(cat);
        return ui.lines;
    }
};

// Each row is run dry first and then for real on the same tree. The order matters: the dry run
// must leave the tree as it was, so the real run starts from the same state and the two can be
// compared without building the tree twice.
TEST_F(DryRunTest, SaysWhatTheRealRunDoesAndChangesNothing) {
    // Each row builds its trees below base and gives its jobs.
    using SetUp = std::function<std::vector<TBackupJob>(const std::string& base)>;
    // Source and target are always src and dst below base; a row that needs another source or
    // other patterns changes the job afterwards.
    const auto job = [](const std::string& base, uint8_t selection, uint8_t replaceAutomatically,
                        uint8_t clearArchiveBit = 0) {
        TBackupJob j = makeTestJob("Job", base + native("/src"), base + native("/dst"));
        j.Selection = selection;
        j.ReplaceAutomatically = replaceAutomatically;
        j.ClearArchiveBit = clearArchiveBit;
        return j;
    };
    const struct {
        const char* what;
        SetUp setUp;
        std::vector<DialogResult> answers;
        bool clearsTheArchiveAttribute = false;  // needs a system that can clear it
    } cases[] = {
        {"all files into a target that does not exist yet, subdirectories included",
         [&](const std::string& base) {
             makeDirectories(base + native("/src/sub/tiefer"));
             writeFile(base + native("/src/a.txt"), "a");
             writeFile(base + native("/src/sub/b.txt"), "bb");
             writeFile(base + native("/src/sub/tiefer/c.txt"), "ccc");
             makeDirectories(base + native("/src/leer"));
             // The target directory is deliberately not created in this row, and leer stays empty,
             // so directories have to be dealt with even where no file calls for them.
             return std::vector{job(base, selAll, 1)};
         },
         {}},
        {"archive attribute, cleared after the copy",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             makeDirectories(base + native("/dst"));
             writeFile(base + native("/src/neu.txt"), "n");
             writeFile(base + native("/src/gesichert.txt"), "g");
             writeFile(base + native("/src/schreibgeschuetzt.txt"), "s");
             // Attributes 0 take the archive attribute off this one file, giving the row a file
             // that differs from its neighbours in just what the selection looks at.
             EXPECT_EQ(fs.setAttributes(base + native("/src/gesichert.txt"), 0), 0);
             setReadOnly(base + native("/src/schreibgeschuetzt.txt"), true);
             return std::vector{job(base, selArchiveBit, 1, 1)};
         },
         {}},
        {"newer files",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             makeDirectories(base + native("/dst"));
             for (const char* name : {"neu", "aelter", "neuer", "gleich"}) writeFile(base + native("/src/") + name, name);
             for (const char* name : {"aelter", "neuer", "gleich"}) writeFile(base + native("/dst/") + name, "alt");
             // The times are set after the writes, since writing would stamp the files anew.
             // Against its target, aelter is a day behind, neuer a day ahead and gleich level; neu
             // has no target at all.
             setModificationTime(base + native("/src/aelter"), kOlder);
             setModificationTime(base + native("/dst/aelter"), kNewer);
             setModificationTime(base + native("/src/neuer"), kNewer);
             setModificationTime(base + native("/dst/neuer"), kOlder);
             setModificationTime(base + native("/src/gleich"), kNewer);
             setModificationTime(base + native("/dst/gleich"), kNewer);
             return std::vector{job(base, selNewer, 1)};
         },
         {}},
        {"larger files",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             makeDirectories(base + native("/dst"));
             // Sizes in bytes, source against target: neu 1 to none, groesser 2 to 1, gleich 2 to
             // 2, kleiner 1 to 2. The contents of each pair differ, so a wrong copy would show in
             // the snapshot even at equal size.
             writeFile(base + native("/src/neu"), "1");
             writeFile(base + native("/src/groesser"), "22");
             writeFile(base + native("/dst/groesser"), "2");
             writeFile(base + native("/src/gleich"), "33");
             writeFile(base + native("/dst/gleich"), "44");
             writeFile(base + native("/src/kleiner"), "5");
             writeFile(base + native("/dst/kleiner"), "55");
             return std::vector{job(base, selLarger, 1)};
         },
         {}},
        {"existing targets, each declined",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             makeDirectories(base + native("/dst"));
             for (const char* name : {"a", "b", "c"}) writeFile(base + native("/src/") + name, name);
             // Only a and b have a target, which accounts for the two answers; c is copied without
             // a question.
             for (const char* name : {"a", "b"}) writeFile(base + native("/dst/") + name, "alt");
             return std::vector{job(base, selAll, 0)};
         },
         {DialogResult::No, DialogResult::No}},
        {"existing targets, one replaced, then all",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             makeDirectories(base + native("/dst"));
             // Four targets but three answers: the first file met is replaced, the second kept,
             // and YesToAll at the third also covers the fourth.
             for (const char* name : {"a", "b", "c", "d"}) writeFile(base + native("/src/") + name, name);
             for (const char* name : {"a", "b", "c", "d"}) writeFile(base + native("/dst/") + name, "alt");
             return std::vector{job(base, selAll, 0)};
         },
         {DialogResult::Yes, DialogResult::No, DialogResult::YesToAll}},
        {"a file that two patterns match meets the copy made a moment before",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             writeFile(base + native("/src/a.txt"), "a");
             writeFile(base + native("/src/b.txt"), "b");
             TBackupJob j = job(base, selAll, 0);
             // a.txt matches both patterns and b.txt only the first. At the second match the
             // target of a.txt exists in the real run but only as a planned copy in the dry one,
             // which must ask all the same; the single No answers that.
             j.FileTypes.assign("*.txt;a*;");
             // The two later jobs meet the copies of the first. Their sources are no larger than
             // those copies, for instance a.txt with 1 byte against 1 byte, so the dry run has to
             // know the size and time of files it never wrote.
             TBackupJob newer = job(base, selNewer, 0);
             newer.FileTypes.assign("*.txt;a*;");
             TBackupJob larger = job(base, selLarger, 0);
             larger.FileTypes.assign("*.txt;a*;");
             return std::vector{j, newer, larger};
         },
         {DialogResult::No}},
        {"a file met again after its archive attribute was cleared",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             writeFile(base + native("/src/a.txt"), "a");
             writeFile(base + native("/src/b.txt"), "b");
             // The first match copies a.txt and clears its archive attribute, so the second no
             // longer selects it and no question comes up, though replacing is not automatic. The
             // dry run has to remember the clearing without touching the file.
             TBackupJob j = job(base, selArchiveBit, 0, 1);
             j.FileTypes.assign("*.txt;a*;");
             return std::vector{j};
         },
         {},
         true},
        {"two jobs into one target",
         [&](const std::string& base) {
             makeDirectories(base + native("/src"));
             makeDirectories(base + native("/zweite"));
             writeFile(base + native("/src/a"), "a");
             writeFile(base + native("/zweite/a"), "z");
             // Both sources hold a file a, so the second job finds the target the first one made
             // and asks. In the dry run that target exists only as a plan.
             TBackupJob second = job(base, selAll, 0);
             second.SourceDir.assign(base + native("/zweite"));
             return std::vector{job(base, selAll, 0), second};
         },
         {DialogResult::No}},
        {"targets that cannot be written",
         [&](const std::string& base) {
             makeDirectories(base + native("/src/sub"));
             // A directory stands where the file verzeichnis should go. Together with the
             // read-only target and the file in place of sub, this gives three different
             // obstacles, and failures must be told alike in both runs.
             makeDirectories(base + native("/dst/verzeichnis"));
             writeFile(base + native("/src/schreibgeschuetzt"), "s");
             writeFile(base + native("/src/verzeichnis"), "v");
             writeFile(base + native("/src/sub/b"), "b");
             writeFile(base + native("/dst/schreibgeschuetzt"), "alt");
             EXPECT_EQ(fs.setAttributes(base + native("/dst/schreibgeschuetzt"), faReadOnly), 0);
             // A file where the target's subdirectory belongs.
             writeFile(base + native("/dst/sub"), "datei");
             return std::vector{job(base, selAll, 1)};
         },
         {}},
#if !defined(_WIN32)
        // POSIX only: a symbolic link any user makes.
        {"a target directory behind a symbolic link below the target root",
         [&](const std::string& base) {
             makeDirectories(base + native("/src/sub"));
             makeDirectories(base + native("/dst"));
             makeDirectories(base + native("/anderswo"));
             writeFile(base + native("/src/sub/b"), "b");
             // The copy of sub/b would land in anderswo, outside dst but still below base, where
             // the snapshot sees it.
             std::filesystem::create_directory_symlink(base + native("/anderswo"), base + native("/dst/sub"));
             return std::vector{job(base, selAll, 1)};
         },
         {}},
#endif
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row number is raised before a row can be left out, so the directory names stay the
        // same on every system.
        const std::string base = tmp / ("fall" + std::to_string(++row));
        if (c.clearsTheArchiveAttribute && runsUnderWine()) {
            std::cout << "  left out: " << c.what << " (" << kWineArchiveAttribute << ")\n";
            continue;
        }
        makeDirectories(base);
        const std::vector<TBackupJob> jobs = c.setUp(base);
        // Taken after the set-up and over the whole of tmp, not just base: the engine is given tmp
        // as its own directory, so a protocol written there by the dry run would be noticed too.
        const std::map<std::string, std::string> before = snapshot(tmp.path());

        // A new file system and engine for each row, so nothing the dry run has planned carries
        // over into the next.
        DryRunFileSystem dry(fs);
        BackupEngine dryEngine(dry, clock, ui, germanDateTimeFormat(), tmp.path());
        dryEngine.setDryRun(true);
        dryEngine.setCopyWorkers(testCopyWorkers());
        const std::vector<std::string> dryLines = run(dryEngine, jobs, c.answers);
        // Questions and statistics are copied out here because the real run clears the dialogs in
        // the shared ui.
        const std::vector<std::string> dryQuestions = dialogTexts(ui.shownDialogs);
        const RunStatistics dryStatistics = dryEngine.state().statistics;
        // Has to be checked before the real run, which changes the same tree.
        EXPECT_EQ(snapshot(tmp.path()), before);

        const std::vector<std::string> realLines = run(engine, jobs, c.answers);
        EXPECT_NE(snapshot(tmp.path()), before);
        EXPECT_EQ(dryLines, asDryRunLines(realLines));
        EXPECT_EQ(dryQuestions, dialogTexts(ui.shownDialogs));
        const RunStatistics& realStatistics = engine.state().statistics;
        EXPECT_EQ(dryStatistics.copied, realStatistics.copied);
        EXPECT_EQ(dryStatistics.failed, realStatistics.failed);
        EXPECT_EQ(dryStatistics.skipped, realStatistics.skipped);
        EXPECT_EQ(dryStatistics.refused, realStatistics.refused);
        // The protocol is appended to, so without this the next row would start with the lines of
        // this one in its file.
        std::filesystem::remove(tmp / kProtocolFileName);
    }
}

TEST_F(DryRunTest, ProtocolSizeWarningAsInTheRealRun) {
    for (const uint8_t replace : {0, 1}) {
        SCOPED_TRACE(replace ? "protocol begun anew" : "protocol appended to");
        // Written anew in each pass, because the real run of the pass before has changed it. At
        // 600 KB it lies above the warning limit of 500 KB set below.
        writeFile(tmp / kProtocolFileName, std::string(600 * 1024, 'p'));
        const std::string before = readFile(tmp / kProtocolFileName);
        Catalogue cat;
        std::memset(&cat.Settings, 0, sizeof cat.Settings);
        cat.Settings.WriteProtocol = 1;
        cat.Settings.ReplaceProtocol = replace;
        cat.Settings.setWarnSizeKB(500);
        DryRunFileSystem dry(fs);
        BackupEngine dryEngine(dry, clock, ui, germanDateTimeFormat(), tmp.path());
        dryEngine.setDryRun(true);
        ui.shownDialogs.clear();
        dryEngine.RunBackup(cat);
        const std::vector<std::string> dryDialogs = dialogTexts(ui.shownDialogs);
        // Compared outside the macro's own equality check, so a failure does not print 600 KB of
        // text.
        EXPECT_TRUE(readFile(tmp / kProtocolFileName) == before);
        ui.shownDialogs.clear();
        engine.RunBackup(cat);
        EXPECT_EQ(dryDialogs, dialogTexts(ui.shownDialogs));
        // Equal lists could both be empty, so the number is checked as well: one warning when the
        // large file is kept and appended to, none when it is begun anew.
        EXPECT_EQ(dryDialogs.size(), replace ? 0u : 1u);
    }
}

TEST_F(DryRunTest, DataFilesAreNeverWritten) {
    DryRunFileSystem dry(fs);
    // Creating a record file is refused with an exception rather than pretended, and the refusal
    // must come before anything appears on the disk.
    EXPECT_THROW(dry.createRecordFile(tmp / "VU_Dadavizavsfile.dat"), EInOutError);
    EXPECT_FALSE(pathExists(tmp / "VU_Dadavizavsfile.dat"));
}

}  // namespace
}  // namespace vu::test
