// The backup run: jobs in list order, the job line, the closing lines, the
// protocol block, cancelling, the job list changing under a run, and the
// clean-up after an error that ends a run.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "support/EngineTestBed.h"
#include "support/IoCode.h"
#if !defined(_WIN32)
#include "support/LoopMount.h"
#endif
#include "support/TestJobs.h"

namespace vu::test {
namespace {

using namespace std::chrono_literals;

// Begins with one space of its own. The protocol puts another before every reported line, so this
// line stands there with two and in the view with one.
constexpr const char* kClosingLine = " ***** Kopiervorgang beendet *****";
constexpr const char* kCancelLine = "!!!!! ABBRUCH durch den Bediener !!!!!!";
constexpr const char* kNoDirectoryLine =
    "!!!!! Quell- oder Zielverzeichnis nicht angegeben. Kopieren nicht möglich !!!!!";

class RunTest : public testing::Test, public EngineTestBed {
protected:
    // Zeroed settings leave WriteProtocol off, so a test that reads the protocol has to switch it
    // on. With ReplaceProtocol set, the file holds the block of the latest run only. The directory
    // "empty" serves as a source for jobs that are to show nothing but their job line.
    void SetUp() override {
        std::memset(&cat.Settings, 0, sizeof cat.Settings);
        cat.Settings.ReplaceProtocol = 1;
        cat.Settings.setWarnSizeKB(500);
        std::filesystem::create_directory(tmp / "empty");
    }

    // A job whose source holds the given files, with its own target.
    TBackupJob jobWithFiles(const std::string& name, bool active, const std::vector<std::string>& files) {
        const std::string source = tmp / (name + "-src");
        // An existing directory is no error for create_directory, so a loop may call this again
        // for the same name.
        std::filesystem::create_directory(source);
        // Each file's content is its own name, so "a.txt" holds 5 bytes. The byte counts and
        // content checks of the tests build on this.
        for (const std::string& f : files) writeFile(source + native("/") + f, f);
        // The target directory is not made here; a test can therefore tell from its existence
        // whether the job ran.
        return makeTestJob(name, source, tmp / (name + "-dst"), active);
    }

    // Keeps the count equal to the number of records. The run looks at both, so a test that wants
    // them to differ changes cat itself afterwards.
    void setJobs(std::vector<TBackupJob> jobs) {
        cat.Jobs = std::move(jobs);
        cat.JobCount = static_cast<uint16_t>(cat.Jobs.size());
    }

    // The report lines of copying one new file of a job made by jobWithFiles.
    std::vector<std::string> copyLines(const std::string& name, const std::string& file) const {
        // The / binds tighter than the +, so the path is joined first and the label is then put
        // before it.
        return {"  Quelldatei: " + tmp / (name + "-src/" + file), "  Zieldatei:  " + tmp / (name + "-dst/" + file),
                "    ...Quelldatei kopiert."};
    }

    std::string protocol() const { return readFile(tmp / kProtocolFileName); }

    Catalogue cat;
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(RunTest, WholeRunWritesItsProtocolBlockByteForByte) {
    cat.Settings.WriteProtocol = 1;
    // The unticked job in the middle must leave no trace, and the ticked one without files must
    // give its job line alone.
    setJobs({jobWithFiles("Erste", true, {"a.txt"}), jobWithFiles("Zweite", false, {"b.txt"}),
             jobWithFiles("Dritte", true, {})});

    engine.RunBackup(cat);

    const std::string src = tmp / "Erste-src", dst = tmp / "Erste-dst";
    EXPECT_EQ(protocol(),
              "***** D A T E N S I C H E R U N G **********************\r\n"
              "*Start: 21.12.2002 14:05:09\r\n"
              " *Revivudez: Erste\r\n"
              "   Quelldatei: " + src + native("/a.txt") + "\r\n"
              "   Zieldatei:  " + dst + native("/a.txt") + "\r\n"
              "     ...Quelldatei kopiert.\r\n"
              " *Revivudez: Dritte\r\n"
              "  ***** Kopiervorgang beendet *****\r\n"
              "*Ende:  21.12.2002 14:05:12\r\n"
              " \r\n");
    // The window is shown after the protocol is opened and closed after the pause.
    // Before the closing sync and the pause the window brings its view up to date.
    EXPECT_EQ(ui.events, (std::vector<std::string>{"clear", "show", "line", "line", "line", "line", "pump", "line",
                                                   "block", "line", "block", "close"}));
    // One pause of three seconds, taken before the block is closed: that is why the end line reads
    // 14:05:12 after a start at 14:05:09.
    EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>{3000ms});
    EXPECT_FALSE(pathExists(tmp / "Zweite-dst"));
    EXPECT_FALSE(engine.report().protocolOpen());
    // The flag stays set when a run reaches its end. Only a cancel, or a run that never began,
    // leaves it false, so it tells the two outcomes apart.
    EXPECT_TRUE(engine.state().BackupRunning);
}

TEST_F(RunTest, JobLineHoldsTheWholeName) {
    // 40 bytes of umlauts, however many bytes one takes in the code page.
    std::string umlauts;
    while (umlauts.size() < 40) umlauts += "ä";
    // "*Revivudez: " has 12 bytes, so a name that fills its 40 bytes gives a line of 52. The
    // umlaut string reaches 40 exactly, with 40 umlauts of one byte or 20 of two.
    const struct {
        std::string name;
        std::size_t length;
    } cases[] = {
        {"", 12},
        {std::string(40, 'N'), 52},
        {umlauts, 52},  // 40 bytes: the field counts bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setJobs({makeTestJob(c.name, tmp / "empty", tmp / "dst")});
        // The view is emptied when a run begins, so the lines compared below are those of this
        // run, although the loop never clears them.
        engine.RunBackup(cat);
        // A job whose source holds nothing shows only its job line.
        EXPECT_EQ(ui.lines, (std::vector<std::string>{"*Revivudez: " + c.name, kClosingLine}));
        EXPECT_EQ(ui.lines[0].size(), c.length);
    }
}

TEST_F(RunTest, RunWithoutTickedJobShowsOnlyTheClosingLine) {
    cat.Settings.WriteProtocol = 1;
    const std::vector<TBackupJob> cases[] = {
        {},
        {jobWithFiles("A", false, {"a.txt"}), jobWithFiles("B", false, {"b.txt"})},
    };
    for (const auto& jobs : cases) {
        SCOPED_TRACE(jobs.size());
        setJobs(jobs);
        // Two seconds before midnight: the pause of three seconds carries the end into the next
        // day, 22.12.2002 00:00:01. The end line must take its date afresh and not reuse that of
        // the start.
        clock.current = {2002, 12, 21, 23, 59, 58, 0};
        clock.waits.clear();
        engine.RunBackup(cat);
        EXPECT_EQ(ui.lines, std::vector<std::string>{kClosingLine});
        EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>{3000ms});
        EXPECT_EQ(protocol(),
                  "***** D A T E N S I C H E R U N G **********************\r\n"
                  "*Start: 21.12.2002 23:59:58\r\n"
                  "  ***** Kopiervorgang beendet *****\r\n"
                  "*Ende:  22.12.2002 00:00:01\r\n"
                  " \r\n");
        EXPECT_FALSE(pathExists(tmp / "A-dst"));
    }
}

TEST_F(RunTest, HeadlessRunHasNoFinalPause) {
    setJobs({});
    ui.closingPause = 0;
    engine.RunBackup(cat);
    EXPECT_EQ(ui.lines, std::vector<std::string>{kClosingLine});
    // No wait at all is expected, not a wait of length zero. The window is closed all the same.
    EXPECT_EQ(clock.waits, std::vector<std::chrono::milliseconds>{});
    EXPECT_EQ(ui.events.back(), "close");
}

TEST_F(RunTest, CancelLeavesTheRemainingJobsOutAndClosesTheBlock) {
    cat.Settings.WriteProtocol = 1;
    // Appending, so that the block of the cancelled run can be told from what stood in the file
    // before it.
    cat.Settings.ReplaceProtocol = 0;
    writeFile(tmp / kProtocolFileName, "earlier block\r\n");
    const struct {
        const char* what;
        // The window handles its events once after each file copied here. With one file per job, 1
        // stops the run after job A and 3 after job C, when no job is left. The cancel line is
        // expected even then.
        int cancelAtPump;
        std::vector<std::string> lines;
    } cases[] = {
        {"during the first job", 1,
         concat({{"*Revivudez: A"}, copyLines("A", "a.txt"), {kCancelLine, kClosingLine}})},
        {"at the last file of the last job", 3,
         concat({{"*Revivudez: A"}, copyLines("A", "a.txt"), {"*Revivudez: B"}, copyLines("B", "b.txt"),
                 {"*Revivudez: C"}, copyLines("C", "c.txt"), {kCancelLine, kClosingLine}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.current = {2002, 12, 21, 14, 5, 9, 0};
        // Without the targets of the row before, every file is new again and gives the three lines
        // of copyLines.
        std::filesystem::remove_all(tmp / "A-dst");
        std::filesystem::remove_all(tmp / "B-dst");
        std::filesystem::remove_all(tmp / "C-dst");
        setJobs({jobWithFiles("A", true, {"a.txt"}), jobWithFiles("B", true, {"b.txt"}),
                 jobWithFiles("C", true, {"c.txt"})});
        const std::string before = protocol();
        // n is a copy held in the lambda and counts down from the row's number. It reaches 0 at
        // exactly one pump, so the flag is cleared once.
        ui.onPump = [this, n = c.cancelAtPump]() mutable {
            if (--n == 0) engine.state().BackupRunning = false;
        };

        engine.RunBackup(cat);

        EXPECT_EQ(ui.lines, c.lines);
        EXPECT_FALSE(engine.state().BackupRunning);
        // Exactly one more block, complete down to its last line.
        const std::string block = protocol().substr(before.size());
        EXPECT_TRUE(block.starts_with("***** D A T E N S I C H E R U N G"));
        EXPECT_TRUE(block.ends_with(std::string(" ") + kCancelLine + "\r\n " + kClosingLine +
                                    "\r\n*Ende:  21.12.2002 14:05:12\r\n \r\n"))
            << block;
    }
}

TEST_F(RunTest, JobWithoutSourceOrTargetIsReportedAndTheRunGoesOn) {
    // Should the check ever fail, nothing may be written at the place that ""
    // would stand for, the root.
    fs.failAt(FsOp::ForceDirectories, 1, ioAccessDenied, /*sticky*/ true);
    TBackupJob noSource = makeTestJob("ohne Quelle", "", tmp / "dst");
    // Keeps the search out of subdirectories, which limits how far it could reach if the empty
    // source were taken for the root after all.
    noSource.IncludeSubdirs = 0;
    writeFile(tmp / "a.txt", "a");
    const struct {
        const char* what;
        TBackupJob job;
    } cases[] = {
        {"no source", noSource},
        {"no target", makeTestJob("ohne Ziel", tmp.path(), "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setJobs({c.job, makeTestJob("danach", tmp / "empty", tmp / "dst")});
        engine.RunBackup(cat);
        EXPECT_EQ(ui.lines, (std::vector<std::string>{"*Revivudez: " + c.job.Name.str(), kNoDirectoryLine,
                                                      "*Revivudez: danach", kClosingLine}));
        // A job turned away counts as refused, not as failed. The count is 1 in both rows because
        // every run starts it again from zero.
        EXPECT_EQ(engine.state().statistics.refused, 1u);
    }
}

// The change is made to the very catalogue the run is working on, while job A is being copied. A
// record is taken only if it lies below the count at the start of the run, the present count and
// the present number of records: with three jobs at the start, Jobs.resize(2) ends the run after
// B, and a fourth job is not reached.
TEST_F(RunTest, RunReadsTheJobListAsItStandsAtEachJob) {
    const struct {
        const char* what;
        std::function<void(Catalogue&)> change;  // made at the first copied file
        std::vector<std::string> jobLines;
    } cases[] = {
        {"unchanged", [](Catalogue&) {}, {"*Revivudez: A", "*Revivudez: B", "*Revivudez: C"}},
        {"later jobs deleted",
         [](Catalogue& c) {
             c.Jobs.resize(1);
             c.JobCount = 1;
         },
         {"*Revivudez: A"}},
        {"records gone but the count not yet lowered", [](Catalogue& c) { c.Jobs.resize(2); },
         {"*Revivudez: A", "*Revivudez: B"}},
        {"count lowered but the records not yet gone", [](Catalogue& c) { c.JobCount = 2; },
         {"*Revivudez: A", "*Revivudez: B"}},
        {"a job renamed, unsaved", [](Catalogue& c) { c.Jobs[2].Name.assign("C neu"); },
         {"*Revivudez: A", "*Revivudez: B", "*Revivudez: C neu"}},
        {"a job unticked", [](Catalogue& c) { c.Jobs[1].Active = 0; }, {"*Revivudez: A", "*Revivudez: C"}},
        {"a job appended: it waits for the next run",
         [](Catalogue& c) {
             // The vector may have to move its records here while job A is still being worked on,
             // so a reference to A's record held across this call would dangle.
             c.Jobs.push_back(c.Jobs[1]);
             c.Jobs.back().Name.assign("D");
             ++c.JobCount;
         },
         {"*Revivudez: A", "*Revivudez: B", "*Revivudez: C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With its target gone, job A copies its file anew, which brings about the pump at which
        // the change is made.
        std::filesystem::remove_all(tmp / "A-dst");
        setJobs({jobWithFiles("A", true, {"a.txt"}), makeTestJob("B", tmp / "empty", tmp / "dst"),
                 makeTestJob("C", tmp / "empty", tmp / "dst")});
        bool changed = false;
        ui.onPump = [&] {
            // Guards against a second change should the window be pumped again: some of the
            // changes, such as appending a job, add up.
            if (!changed) c.change(cat);
            changed = true;
        };
        engine.RunBackup(cat);
        std::vector<std::string> jobLines;
        // Only the job lines tell which jobs ran; the copy lines of A and the closing line are
        // left out of the comparison.
        std::copy_if(ui.lines.begin(), ui.lines.end(), std::back_inserter(jobLines),
                     [](const std::string& l) { return l.starts_with("*Revivudez: "); });
        EXPECT_EQ(jobLines, c.jobLines);
    }
}

TEST_F(RunTest, SwitchingTheProtocolOffDuringARunKeepsItsBlockWhole) {
    cat.Settings.WriteProtocol = 1;
    setJobs({jobWithFiles("A", true, {"a.txt"}), makeTestJob("B", tmp / "empty", tmp / "dst")});
    // Switched off while job A is being copied. The block already open must still receive job B,
    // the closing line and the end line: the setting decides when a run begins and not line by
    // line.
    ui.onPump = [this] { cat.Settings.WriteProtocol = 0; };
    engine.RunBackup(cat);
    EXPECT_NE(protocol().find(" *Revivudez: B\r\n  ***** Kopiervorgang beendet *****\r\n*Ende:  "),
              std::string::npos);
}

TEST_F(RunTest, EachRunStartsItsStateAfresh) {
    setJobs({jobWithFiles("A", true, {"a.txt"})});
    // With automatic replacing off, the existing file in the second run leads to a question; that
    // question is the evidence that ReplaceAll was reset.
    cat.Jobs[0].ReplaceAutomatically = 0;
    writeFile(tmp / "A-dst", "");  // a file where the target directory should be: one failure
    engine.RunBackup(cat);
    EXPECT_EQ(engine.state().statistics.failed, 1u);

    std::filesystem::remove(tmp / "A-dst");
    std::filesystem::create_directory(tmp / "A-dst");
    writeFile(tmp / "A-dst/a.txt", "old");
    // "A&lle Ja" of an earlier run does not carry over: showing the window resets it.
    engine.state().ReplaceAll = true;
    ui.answer(DialogResult::No);
    engine.RunBackup(cat);
    ASSERT_EQ(ui.shownDialogs.size(), 1u);
    EXPECT_EQ(ui.shownDialogs[0].text, "Datei a.txt existiert. Datei Ersetzen ?");
    // The failure counted in the first run is gone, and the No of this run counts as one file
    // skipped.
    EXPECT_EQ(engine.state().statistics.failed, 0u);
    EXPECT_EQ(engine.state().statistics.skipped, 1u);
}

TEST_F(RunTest, SecondRunCannotBeginWhileOneIsInProgress) {
    setJobs({jobWithFiles("A", true, {"a.txt"})});
    bool inside = false;
    // Calls RunBackup from inside a run, as a window handling its events in the middle of one
    // could. The inner call must return without effect: a second "clear" would wipe the view of
    // the outer run, and a second closing line would report an end that is not there.
    ui.onPump = [&] {
        inside = engine.runInProgress();
        engine.RunBackup(cat);
    };
    engine.RunBackup(cat);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(engine.runInProgress());
    EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "clear"), 1);
    EXPECT_EQ(std::count(ui.lines.begin(), ui.lines.end(), kClosingLine), 1);
}

TEST_F(RunTest, DataDirectoryHeldElsewhereStopsTheRunBeforeAnything) {
    // Held as a run of another process or another window holds it, whether
    // the protocol is written or not.
    for (const uint8_t writeProtocol : {1, 0}) {
        SCOPED_TRACE(writeProtocol ? "with protocol" : "without protocol");
        cat.Settings.WriteProtocol = writeProtocol;
        std::filesystem::remove(tmp / kProtocolFileName);
        std::filesystem::remove_all(tmp / "A-dst");
        setJobs({jobWithFiles("A", true, {"a.txt", "b.txt"})});
        ui.events.clear();
        ui.frameLines.clear();
        // Holds the lock on the data directory until reset() below. The run must find this out
        // before it clears the view, writes a start line or opens the protocol.
        auto elsewhere = posix.lockDirectory(tmp.path());

        EXPECT_EQ(ioCodeOf([&] { engine.RunBackup(cat); }), ioAccessDenied);
        EXPECT_EQ(ui.events, std::vector<std::string>{});
        EXPECT_EQ(ui.frameLines, std::vector<std::string>{});
        EXPECT_FALSE(pathExists(tmp / kProtocolFileName));
        EXPECT_FALSE(pathExists(tmp / "A-dst"));
        EXPECT_FALSE(engine.runInProgress());
        // The flag is false although no one cancelled, so a refused start cannot be mistaken for a
        // run that was completed.
        EXPECT_FALSE(engine.state().BackupRunning);

        // Let go, the run goes, and holds the directory itself until its end.
        elsewhere.reset();
        std::vector<int> heldDuringTheRun;
        // Tries to lock the directory at each pump. Two files give two pumps, and both attempts
        // have to be refused while the run holds the lock.
        ui.onPump = [&] { heldDuringTheRun.push_back(ioCodeOf([&] { posix.lockDirectory(tmp.path()); })); };
        engine.RunBackup(cat);
        // The callback refers to heldDuringTheRun, which ends with this pass of the loop, so it
        // must not stay installed.
        ui.onPump = nullptr;
        EXPECT_EQ(heldDuringTheRun, (std::vector<int>{ioAccessDenied, ioAccessDenied}));
        EXPECT_EQ(readFile(tmp / "A-dst/b.txt"), "b.txt");
        // Once the run is over the lock can be had again. The handle returned is a temporary and
        // is gone at the end of the statement, so the next row finds the directory free.
        EXPECT_NE(posix.lockDirectory(tmp.path()), nullptr);
    }
}

TEST_F(RunTest, StartAndEndLinesAreGivenWithOrWithoutTheProtocol) {
    setJobs({jobWithFiles("A", true, {"a.txt"})});
    for (const uint8_t writeProtocol : {1, 0}) {
        SCOPED_TRACE(writeProtocol ? "with protocol" : "without protocol");
        cat.Settings.WriteProtocol = writeProtocol;
        // The start and end lines arrive in a list of their own, apart from ui.lines; the tests
        // that compare only the lines of the view therefore never see them.
        ui.frameLines.clear();
        clock.current = {2002, 12, 21, 14, 5, 9, 0};
        engine.RunBackup(cat);
        // The end is taken after the closing pause, as the protocol's is.
        EXPECT_EQ(ui.frameLines,
                  (std::vector<std::string>{"*Start: 21.12.2002 14:05:09", "*Ende:  21.12.2002 14:05:12"}));
        if (writeProtocol) {
            EXPECT_NE(protocol().find("\r\n*Start: 21.12.2002 14:05:09\r\n"), std::string::npos);
            EXPECT_TRUE(protocol().ends_with("\r\n*Ende:  21.12.2002 14:05:12\r\n \r\n"));
        }
    }
}

TEST_F(RunTest, StatisticsCountTheBytesOfTheFilesCopied) {
    TBackupJob job = jobWithFiles("A", true, {"a.txt", "bb.txt", "ccc.txt"});
    // Makes the run ask about bb.txt, which exists in the target, instead of replacing it.
    job.ReplaceAutomatically = 0;
    setJobs({job});
    std::filesystem::create_directory(tmp / "A-dst");
    writeFile(tmp / "A-dst/bb.txt", "alt");  // kept by "&Nein": not counted
    ui.answer(DialogResult::No);
    engine.RunBackup(cat);
    EXPECT_EQ(engine.state().statistics.copied, 2u);
    EXPECT_EQ(engine.state().statistics.skipped, 1u);
    // 5 + 7 = 12 bytes. The 6 bytes of bb.txt are left out, as that file was skipped.
    EXPECT_EQ(engine.state().statistics.bytesCopied, std::string("a.txtccc.txt").size());
    // The question names the whole target path.
    ASSERT_EQ(ui.shownDialogs.size(), 1u);
    EXPECT_EQ(ui.shownDialogs[0].subject, tmp / "A-dst/bb.txt");
    EXPECT_EQ(ui.shownDialogs[0].text, "Datei bb.txt existiert. Datei Ersetzen ?");

    // A second run starts from nothing.
    for (int i = 0; i < 3; ++i) ui.answer(DialogResult::No);
    engine.RunBackup(cat);
    EXPECT_EQ(engine.state().statistics.bytesCopied, 0u);
}

TEST_F(RunTest, ProtocolErrorEndsTheRunAndTheNextRunOpensTheProtocolAgain) {
    cat.Settings.WriteProtocol = 1;
    const struct {
        const char* what;
        FsOp op;
        // Counts calls within one run. The header and the start line are writes 1 and 2; the
        // source is empty, so the job line is write 3 and the closing line write 4.
        int nth;
        // The protocol is opened before the window is shown, so a failure to create it leaves no
        // "show" behind. In the other rows the window has been shown and must be closed again by
        // the time the error reaches the caller.
        bool windowShown;
    } cases[] = {
        {"protocol cannot be created", FsOp::CreateTextFile, 1, false},
        {"job line cannot be written", FsOp::TextWrite, 3, true},
        {"closing line cannot be written", FsOp::TextWrite, 4, true},
        {"protocol cannot be closed", FsOp::TextClose, 2, true},  // the first close is of the fresh empty file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file has to be absent in every row: creating it is what makes the first of the two
        // closes that the last row counts.
        std::filesystem::remove(tmp / kProtocolFileName);
        setJobs({makeTestJob("A", tmp / "empty", tmp / "dst")});
        ui.events.clear();
        fs.clear();
        fs.failAt(c.op, c.nth, ioAccessDenied);

        try {
            engine.RunBackup(cat);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.code(), ioAccessDenied);
        }
        EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "show"), c.windowShown ? 1 : 0);
        EXPECT_FALSE(ui.windowVisible);
        EXPECT_FALSE(engine.report().protocolOpen());
        EXPECT_FALSE(engine.runInProgress());

        fs.clear();
        // A failed run may have got as far as its pause and moved the clock on; the second run is
        // compared with a fixed start time.
        clock.current = {2002, 12, 21, 14, 5, 9, 0};
        engine.RunBackup(cat);
        EXPECT_EQ(protocol(),
                  "***** D A T E N S I C H E R U N G **********************\r\n"
                  "*Start: 21.12.2002 14:05:09\r\n"
                  " *Revivudez: A\r\n"
                  "  ***** Kopiervorgang beendet *****\r\n"
                  "*Ende:  21.12.2002 14:05:12\r\n"
                  " \r\n");
    }
}


TEST_F(RunTest, StoredPathEndsAtItsFirstNulByte) {
    const std::string source = tmp / "src", target = tmp / "dst";
    std::filesystem::create_directory(source);
    std::filesystem::create_directory(source + native("/sub"));
    writeFile(source + native("/sub/f.txt"), "f");
    // Stores the text and then bytes behind it, as a length covering them
    // or one beyond the capacity reads them.
    const auto store = [](auto& field, const std::string& text, const std::string& behind, uint8_t length) {
        std::memset(field.chars, 0, sizeof field.chars);
        // The length is set last, so that the row's value stands whatever assign stored. The bytes
        // behind the text remain in the field and must be ignored, since the path ends at the
        // first NUL.
        field.assign(text + behind);
        field.length = length;
    };
    const struct {
        const char* what;
        std::string behindSource, behindTarget;
        uint8_t extraLength;  // added to the length of the text; 255: the length byte 255
    } cases[] = {
        {"length covers a NUL and more", std::string("\0xyz", 4), "", 4},
        {"length beyond the capacity takes in the zero padding", "", "", 255},
        {"the target too", std::string("\0", 1), std::string("\0/anderswo", 10), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(target);
        TBackupJob job = makeTestJob("Nul", source, target);
        const auto length = [&](const std::string& text, std::size_t behind) {
            // The length covers the text and at most extraLength of the bytes behind it. In the
            // last row the source has one such byte, so its length grows by 1 and not by 10, while
            // the target's grows by all 10. The value 255 is stored as it is.
            return static_cast<uint8_t>(c.extraLength == 255 ? 255 : text.size() + std::min<std::size_t>(behind, c.extraLength));
        };
        store(job.SourceDir, source, c.behindSource, length(source, c.behindSource.size()));
        store(job.TargetDir, target, c.behindTarget, length(target, c.behindTarget.size()));
        setJobs({job});
        engine.RunBackup(cat);
        EXPECT_EQ(ui.lines, (std::vector<std::string>{"*Revivudez: Nul", "  Quelldatei: " + source + native("/sub/f.txt"),
                                                      "  Zieldatei:  " + target + native("/sub/f.txt"),
                                                      "    ...Quelldatei kopiert.", kClosingLine}));
        // A target read past its NUL would put the copy elsewhere or under a longer name; a single
        // entry "sub" rules that out within the target.
        EXPECT_EQ(listDirectory(target), std::vector<std::string>{"sub"});
        EXPECT_EQ(listDirectory(target + native("/sub")), std::vector<std::string>{"f.txt"});
    }
}

TEST_F(RunTest, CopiesAreMadeDurableOncePerTargetFileSystemBeforeTheClosingLine) {
    const struct {
        const char* what;
        std::vector<TBackupJob> jobs;
        // The number of syncs of the whole run, not of each job. Two jobs with separate target
        // directories on one file system share one, and a run that copied nothing makes none.
        std::size_t syncs;
    } cases[] = {
        {"two jobs copying to one file system", {jobWithFiles("A", true, {"a.txt"}), jobWithFiles("B", true, {"b.txt"})}, 1},
        {"nothing copied", {makeTestJob("C", tmp / "empty", tmp / "C-dst")}, 0},
        {"no job ticked", {jobWithFiles("D", false, {"d.txt"})}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setJobs(c.jobs);
        fs.synced.clear();
        // A value no row expects, so the test also fails if the closing line never comes.
        std::size_t syncedAtTheClosingLine = 99;
        ui.onLine = [&](const std::string& line) {
            // Taken at the moment the line is shown. The total after the run alone could not tell
            // whether the sync came before or after the closing line.
            if (line == kClosingLine) syncedAtTheClosingLine = fs.synced.size();
        };
        engine.RunBackup(cat);
        EXPECT_EQ(fs.synced.size(), c.syncs);
        EXPECT_EQ(syncedAtTheClosingLine, c.syncs);
        if (c.syncs > 0) {
            // The shared sync is made through the target of the job that copied first.
            EXPECT_EQ(fs.synced.front(), tmp / "A-dst");
        }
        EXPECT_EQ(engine.state().statistics.failed, 0u);
    }
}

TEST_F(RunTest, FileSystemMountedBelowTheTargetIsMadeDurableToo) {
    TBackupJob job = jobWithFiles("A", true, {"a.txt"});
    std::filesystem::create_directory(tmp / "A-src/usb");
    writeFile(tmp / "A-src/usb/u.txt", "u");
    // An ordinary subdirectory beside the mounted one. It lies on the file system of A-dst and
    // must not lead to a sync of its own.
    std::filesystem::create_directory(tmp / "A-src/plain");
    writeFile(tmp / "A-src/plain/p.txt", "p");
    setJobs({job});
    // Makes the test file system treat A-dst/usb as a mount, so that A-dst covers two file systems
    // without a real one being mounted.
    fs.mountPoints = {tmp / "A-dst/usb"};
    // Its sync fails: the line names the directory where it is mounted.
    fs.failAt(FsOp::SyncFileSystem, 2, 5);
    engine.RunBackup(cat);
    // Two syncs in the order in which the file systems were reached, the target's own first. The
    // one that fails is recorded as well.
    EXPECT_EQ(fs.synced, (std::vector<std::string>{tmp / "A-dst", tmp / "A-dst/usb"}));
    const std::vector<std::string> tail(ui.lines.end() - 3, ui.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        " Zielverzeichnis:  " + tmp / "A-dst/usb",
                        "   #### Kopien konnten nicht vollständig gespeichert werden (Dateizugriff verweigert) !!!",
                        kClosingLine}));
    EXPECT_EQ(engine.state().statistics.failed, 1u);
}

TEST_F(RunTest, CopiesThatCannotBeMadeDurableAreReportedAndCountAsFailed) {
    setJobs({jobWithFiles("A", true, {"a.txt"})});
    fs.failAt(FsOp::SyncFileSystem, 1, 5);
    engine.RunBackup(cat);
    EXPECT_EQ(ui.lines, concat({{"*Revivudez: A"}, copyLines("A", "a.txt"),
                                {" Zielverzeichnis:  " + tmp / "A-dst",
                                 "   #### Kopien konnten nicht vollständig gespeichert werden (Dateizugriff verweigert) !!!",
                                 kClosingLine}}));
    // The file itself was reported as copied; the failure counted here is that of the sync.
    EXPECT_EQ(engine.state().statistics.failed, 1u);
}

TEST_F(RunTest, WindowIsBroughtUpToDateBeforeEachStepThatBlocks) {
    // The run handles no events while it copies a long file, syncs the copies
    // before the closing line or waits: the line of what blocks must be on
    // the screen before it.
    constexpr std::size_t kLongCopy = 4 << 20;
    constexpr const char* kBlock = "(view brought up to date)";
    // A copy made ahead has no wait for its content at its commit.
    engine.setCopyWorkers(0);
    const struct {
        const char* what;
        // The limit for a long copy is 4 << 20 = 4194304 bytes, itself included: one byte less
        // shows no update of the view between the target line and the line that the file was
        // copied.
        std::size_t size;  // of the job's one file, or none at all
        bool hasFile;
        double closingPause;
        std::vector<std::string> shown;  // the lines, with kBlock where the view was brought up to date
    } rows[] = {
        {"a short copy", 1, true, 0, {"source", "target", "copied", kBlock, kClosingLine}},
        {"a copy just short of a long one", kLongCopy - 1, true, 0,
         {"source", "target", "copied", kBlock, kClosingLine}},
        {"a long copy", kLongCopy, true, 0, {"source", "target", kBlock, "copied", kBlock, kClosingLine}},
        {"nothing copied, the closing pause of the window", 0, false, 3, {kClosingLine, kBlock}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The source goes too, since the next row may have no file at all. jobWithFiles makes the
        // directory again, and the row's file is written into it afterwards.
        std::filesystem::remove_all(tmp / "A-src");
        std::filesystem::remove_all(tmp / "A-dst");
        setJobs({jobWithFiles("A", true, {})});
        if (row.hasFile) writeFile(tmp / "A-src/f.dat", std::string(row.size, 'x'));
        ui.closingPause = row.closingPause;
        // Unlike the lines of the view, the record of events is not emptied by a run. Old "line"
        // events would push the index below out of step with ui.lines.
        ui.events.clear();
        engine.RunBackup(cat);

        // The lines in their order, from the seam's record of its calls; a
        // copy's lines by what they say.
        std::vector<std::string> shown;
        std::size_t line = 0;
        for (const std::string& event : ui.events) {
            // Marks each update of the view at its place among the lines. Events such as "clear",
            // "show" and "pump" fall through to the next test and are dropped.
            if (event == "block") shown.push_back(kBlock);
            if (event != "line") continue;
            ASSERT_LT(line, ui.lines.size());
            // The nth "line" event belongs to the nth line of the view. The index moves on before
            // the job line is skipped, so the two stay in step.
            const std::string& text = ui.lines[line++];
            if (text.starts_with("*Revivudez: ")) continue;
            shown.push_back(text.starts_with("  Quelldatei: ")           ? "source"
                            : text.starts_with("  Zieldatei:  ")         ? "target"
                            : text == "    ...Quelldatei kopiert." ? "copied"
                                                                   : text);
        }
        EXPECT_EQ(shown, row.shown);
    }
}

TEST_F(RunTest, NoFileOrTargetDirectoryStaysOpenAfterTheRun) {
    // The closing line tells the user that a disk may be taken away: the
    // program, which stays open after the run, holds no file or directory
    // of it, so that it can be unmounted too.
    TBackupJob job = jobWithFiles("A", true, {"a.txt"});
    std::filesystem::create_directory(tmp / "A-src/sub");
    writeFile(tmp / "A-src/sub/b.txt", "b");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled after the first file" : "to its end");
        setJobs({job, jobWithFiles("B", true, {"c.txt"})});
        ui.onPump = [&] {
            // Stops the run after its first file, with the rest of job A and all of job B undone:
            // leaving early must close what is open just as reaching the end does.
            if (cancelled) engine.state().BackupRunning = false;
        };
        engine.RunBackup(cat);
        EXPECT_GE(engine.state().statistics.copied, 1u);
        // Both counts are taken while the engine still exists, so it is the end of the run, not
        // the destruction of the engine, that has to close everything.
        EXPECT_EQ(fs.filesOpen.load(), 0);
        EXPECT_EQ(fs.targetDirectoriesOpen.load(), 0);
    }
}

#if !defined(_WIN32)
// Linux only: loop mounts of file systems of the tests' own.
TEST_F(RunTest, TargetOnADriveThatIsNotMountedIsRefusedAndNothingIsMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    const std::string image = tmp / "usb.img";
    // The mount list of the system names mount points with symbolic links resolved. The temporary
    // directory may be reached through one, so the path is resolved here to match.
    const std::string point = std::filesystem::canonical(tmp.path()).string() + native("/usb");
    std::filesystem::create_directory(point);
    // The label given to the file system is the one by which the table written below names it.
    if (std::system(("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -L VU-TEST '" + image + "' >/dev/null 2>&1")
                        .c_str()) != 0)
        GTEST_SKIP() << "no ext4 image could be made";
    const auto mount = [&] { return std::system(("mount -o loop '" + image + "' '" + point + "' 2>/dev/null").c_str()); };
    if (mount() != 0) GTEST_SKIP() << "no loop mount here";
    struct Unmount {
        std::string point;
        // Unmounts on every way out, failed assertions and skips included, and before the fixture
        // removes the directory that holds the image. If the test has already unmounted the disk
        // itself, the call fails without consequence.
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};
    // The disk is listed with the options of one that is not always there.
    writeFile(tmp / "fstab", "# scratch table\nUUID=1234 / ext4 defaults 0 1\n"
                             "LABEL=VU-TEST " + point + " ext4 noauto,nofail,x-systemd.automount 0 2\n");
    // Puts the scratch table in the place of the system's own, so the test neither needs nor
    // changes an entry there.
    platform->mountTables().fileSystemTable = tmp / "fstab";

    const TBackupJob stick = makeTestJob("Stick", jobWithFiles("S", true, {"a.txt"}).SourceDir.str(), point + native("/Sicherung"));
    // A target on the root file system chosen as such.
    const TBackupJob home = jobWithFiles("Daheim", true, {"b.txt"});
    setJobs({stick, home});
    const std::vector<std::string> stickCopied = {"*Revivudez: Stick", "  Quelldatei: " + tmp / "S-src/a.txt",
                                                  "  Zieldatei:  " + point + native("/Sicherung/a.txt"),
                                                  "    ...Quelldatei kopiert."};
    engine.RunBackup(cat);
    EXPECT_EQ(ui.lines, concat({stickCopied, {"*Revivudez: Daheim"}, copyLines("Daheim", "b.txt"), {kClosingLine}}));
    EXPECT_EQ(engine.state().statistics.refused, 0u);
    EXPECT_EQ(readFile(point + native("/Sicherung/a.txt")), "a.txt");

    ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0);
    // Makes sure that the target was really on the disk. If it could still be seen here, the run
    // below would not be meeting an unmounted drive.
    ASSERT_FALSE(pathExists(point + native("/Sicherung")));
    // Gone again so that the second run copies it as a new file and gives the same lines as the
    // first.
    std::filesystem::remove(tmp / "Daheim-dst/b.txt");
    engine.RunBackup(cat);
    EXPECT_EQ(ui.lines, concat({{"*Revivudez: Stick",
                                 "!!!!! Zielverzeichnis " + point + native("/Sicherung: Laufwerk ") + point +
                                     " nicht eingehängt. Kopieren nicht möglich !!!!!",
                                 "*Revivudez: Daheim"},
                                copyLines("Daheim", "b.txt"),
                                {kClosingLine}}));
    EXPECT_EQ(engine.state().statistics.refused, 1u);
    // The bare mount point is still an ordinary, writable directory. Creating the target in it
    // would fill the root file system and look like a backup, so it has to stay empty.
    EXPECT_EQ(listDirectory(point), std::vector<std::string>{});

    // Plugged in again, the job copies as before.
    ASSERT_EQ(mount(), 0);
    engine.RunBackup(cat);
    ASSERT_GE(ui.lines.size(), 4u);
    // The copy of the first run is still on the disk, so only the job line and the two paths are
    // compared; what follows for a file that exists already is left open.
    EXPECT_EQ(std::vector<std::string>(ui.lines.begin(), ui.lines.begin() + 3),
              std::vector<std::string>(stickCopied.begin(), stickCopied.begin() + 3));
    EXPECT_EQ(engine.state().statistics.refused, 0u);
}

TEST_F(RunTest, TargetThatTurnsReadOnlyBeforeTheClosingSyncIsReportedAsNotStored) {
    // Copying in turn or ahead, the copies are held as not stored when their
    // file system takes no writes any more at the closing sync: what its
    // cache still held never reaches the disk, whatever the sync says.
    const struct {
        const char* what;
        bool (LoopMount::*fault)() const;
    } rows[] = {{"turned read-only by an error", &LoopMount::triggerError},
                {"remounted read-only", &LoopMount::remountReadOnly}};
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row needs a disk of its own, as the one before was left read-only. The option
        // makes ext4 turn read-only when it meets an error, on which the first row depends.
        const LoopMount disk(tmp / ("disk" + std::to_string(++round)), "errors=remount-ro");
        if (!disk.mounted()) GTEST_SKIP() << "a loop mount needs root and mkfs.ext4";
        TBackupJob job = jobWithFiles("A", true, {"a.txt", "b.txt"});
        const std::string target = disk.path() + native("/t");
        job.TargetDir.assign(target);
        setJobs({job});
        bool faulted = false;
        ui.onBlockingStep = [&] {
            // Strikes at the first blocking step, which comes before the closing sync when the
            // files are this short. As long as the fault has not taken hold, it is tried again at
            // the next one.
            if (!faulted) faulted = (disk.*row.fault)();
        };
        engine.RunBackup(cat);
        // The callback refers to disk, row and faulted, which all end with this pass of the loop.
        ui.onBlockingStep = nullptr;
        if (!faulted) GTEST_SKIP() << "the kernel offers no way to " << row.what;
        const std::vector<std::string> tail(ui.lines.end() - 3, ui.lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{
                            " Zielverzeichnis:  " + target,
                            "   #### Kopien konnten nicht vollständig gespeichert werden (Datenträger ist "
                            "schreibgeschützt) !!!",
                            kClosingLine}));
        // Two files were copied but one failure is counted: it stands for the file system and not
        // for each file.
        EXPECT_EQ(engine.state().statistics.failed, 1u);
    }
}

TEST_F(RunTest, ProtocolIsOnItsDiskWhenTheRunHasEnded) {
    // The protocol's last lines are written after the closing sync of the
    // copies; its close writes them to the disk, with the name of a protocol
    // made by this run.
    const LoopMount disk(tmp / "data");
    if (!disk.mounted()) GTEST_SKIP() << "a loop mount needs root and mkfs.ext4";
    // The data directory is the mounted disk, while the job's source and target stay outside it.
    // Only the protocol is written there by the run.
    BackupEngine onDisk{fs, clock, ui, germanDateTimeFormat(), disk.path()};
    onDisk.setCopyWorkers(testCopyWorkers());
    cat.Settings.WriteProtocol = 1;
    setJobs({jobWithFiles("A", true, {"a.txt"})});
    clock.current = {2003, 1, 2, 3, 4, 5, 0};
    onDisk.RunBackup(cat);
    ASSERT_TRUE(pathExists(disk.path() + native("/") + kProtocolFileName));
    // Reads the image behind the mount while the disk is still mounted. Text that was only in the
    // cache of the mounted file system would not be found there.
    const std::string image = disk.imageContent();
    EXPECT_NE(image.find(" ***** Kopiervorgang beendet *****\r\n*Ende:  02.01.2003"), std::string::npos);
    // The block never mentions the name of its file, so finding it shows that the directory entry
    // has reached the disk too. Without the entry the content could not be found again after a
    // power cut.
    EXPECT_NE(image.find(kProtocolFileName), std::string::npos);
}


#endif

}  // namespace
}  // namespace vu::test
