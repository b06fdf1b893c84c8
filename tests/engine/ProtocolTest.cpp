// Report lines, the protocol block of a run on a real data directory, and the
// cancel question.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "support/EngineTestBed.h"

namespace vu::test {
namespace {

const std::string kHeader = "***** D A T E N S I C H E R U N G **********************\r\n";

// Only the replace flag and the size limit vary between tests; the other fields stay
// value-initialised. WriteProtocol alone is not relied on here: the tests also call
// setProtocolActive(true) before they open the protocol.
TProgramSettings protocolSettings(bool replace, uint16_t warnSizeKB = 500) {
    TProgramSettings s{};
    s.WriteProtocol = 1;
    s.ReplaceProtocol = replace ? 1 : 0;
    s.setWarnSizeKB(warnSizeKB);
    return s;
}

// What follows the first offset bytes of a file; the earlier blocks of a
// large protocol are not worth reading.
std::string contentFrom(const std::string& path, std::int64_t offset) {
    // Binary mode keeps CR LF as two bytes on Windows, so that offset counts real bytes and the
    // result can be compared with texts that spell out "\r\n".
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::ostringstream s;
    // When nothing follows offset, inserting the empty buffer merely sets failbit on s, and the
    // result is an empty string.
    s << in.rdbuf();
    return s.str();
}

// Writes text over a file's bytes from offset on.
void writeAt(const std::string& path, std::int64_t offset, const std::string& text) {
    // in and out together open the existing file without emptying it; out alone would cut it to
    // length 0 and lose the size set before. The file must already exist, as this mode does not
    // create one.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out << text;
}

// Each TEST_F gets a fresh fixture, but the rows looped over inside one test share its directory,
// clock and ui. That is why the loops remove the protocol and reset what the row before left
// behind.
class ProtocolTest : public ::testing::Test, protected EngineTestBed {
protected:
    // A short run as the run drives it: open, three report lines, close.
    void writeBlock(const TProgramSettings& settings) {
        engine.report().setProtocolActive(true);
        engine.OpenProtocol(settings);
        engine.ReportLine("*Revivudez: Job");
        engine.ReportLine("  Quelldatei: /x/y");
        engine.ReportLine(" ***** Kopiervorgang beendet *****");
        // Moves the fake clock on, so that the start and end times of the block differ: 14:05:09
        // becomes 14:05:12.
        clock.sleepFor(std::chrono::seconds(3));
        engine.CloseProtocol();
    }

    // tmp belongs to the base class and is therefore constructed before this initialiser uses it.
    const std::string protocol = tmp / "VU_Dadavizavsprotokoll.txt";
};

// The block writeBlock leaves, at the fake clock's 21.12.2002 14:05:09.
const std::string kBlock = kHeader +
                           "*Start: 21.12.2002 14:05:09\r\n"
                           " *Revivudez: Job\r\n"
                           "   Quelldatei: /x/y\r\n"
                           "  ***** Kopiervorgang beendet *****\r\n"
                           "*Ende:  21.12.2002 14:05:12\r\n"
                           " \r\n";

TEST_F(ProtocolTest, BlockIsAppendedOrStartsTheFileAnew) {
    struct Row {
        const char* what;
        std::optional<std::string> earlier;
        bool replace;
        std::string expected;
    };
    // A complete earlier block down to its last line " \r\n", so that in the append row the new
    // header must begin directly behind it, with no separator added.
    const std::string earlier = kHeader + "*Start: 20.12.2002 10:00:00\r\n*Ende:  20.12.2002 10:00:03\r\n \r\n";
    const Row rows[] = {
        {"missing, append", std::nullopt, false, kBlock},
        {"missing, replace", std::nullopt, true, kBlock},
        {"existing, append", earlier, false, earlier + kBlock},
        {"existing, replace", earlier, true, kBlock},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The result is ignored, since before the first row there is no file to remove.
        std::remove(protocol.c_str());
        if (row.earlier) writeFile(protocol, *row.earlier);
        // writeBlock moved the clock on by three seconds in the row before; without the reset the
        // second row would start at 14:05:12 and no longer match kBlock.
        clock.current = {2002, 12, 21, 14, 5, 9, 0};
        ui.lines.clear();

        writeBlock(protocolSettings(row.replace));

        EXPECT_EQ(readFile(protocol), row.expected);
        // The view has the bare texts.
        EXPECT_EQ(ui.lines, (std::vector<std::string>{"*Revivudez: Job", "  Quelldatei: /x/y",
                                                      " ***** Kopiervorgang beendet *****"}));
        EXPECT_FALSE(engine.report().protocolOpen());
    }
    EXPECT_TRUE(ui.shownDialogs.empty());
    // One entry after all four rows: neither appending nor replacing leaves a second file beside
    // the protocol.
    EXPECT_EQ(listDirectory(tmp.path()), std::vector<std::string>{"VU_Dadavizavsprotokoll.txt"});
}

// The protocol holds a line's bytes as the program has them: those of the
// system's code page, in which an umlaut of a job name is one byte on
// Windows (Windows-1252) and two on POSIX (UTF-8).
TEST_F(ProtocolTest, UmlautOfAJobNameIsTheCodePagesBytesInTheProtocol) {
#if defined(_WIN32)
    const std::string umlaut = "\xE4";
#else
    const std::string umlaut = "\xC3\xA4";
#endif
    ASSERT_EQ(std::string("ä"), umlaut);  // the program's texts are compiled into the code page
    engine.report().setProtocolActive(true);
    engine.OpenProtocol(protocolSettings(true));
    engine.ReportLine("*Revivudez: T" + umlaut + "gliche Sicherung");
    engine.CloseProtocol();
    // The line ends on both sides pin the whole line, including the one space that the protocol
    // puts before each reported text.
    EXPECT_NE(readFile(protocol).find("\r\n *Revivudez: T" + umlaut + "gliche Sicherung\r\n"), std::string::npos);
}

TEST_F(ProtocolTest, ReportLineWithoutProtocolOnlyShows) {
    engine.report().setProtocolActive(false);
    engine.ReportLine("  Zieldatei:  /t/f");
    EXPECT_EQ(ui.lines, std::vector<std::string>{"  Zieldatei:  /t/f"});
    EXPECT_FALSE(pathExists(protocol));
}

// The warning compares bytes with the limit times 1024 and needs strictly more: at 500 KB, 512000
// bytes pass and 512001 warn. The size that counts is the one left after a replace, and a file
// marked hidden or system gives no warning at any size tried here.
TEST_F(ProtocolTest, SizeWarningOnlyAboveTheLimit) {
    struct Row {
        const char* what;
        std::optional<std::int64_t> size;  // of the earlier protocol; nothing when missing
        bool replace;
        uint16_t warnSizeKB;
        int hiddenOrSystem;         // the file's attributes of these two; or 0
        const char* warning;        // or nullptr
    };
    const Row rows[] = {
        {"missing", std::nullopt, false, 500, 0, nullptr},
        {"exactly the limit", 500 * 1024, false, 500, 0, nullptr},
        {"one byte more", 500 * 1024 + 1, false, 500, 0, "Protokolldatei > 500 KB !"},
        {"cut by replace", 10 * 1024 * 1024, true, 500, 0, nullptr},
        {"limit 0, empty file", 0, false, 0, 0, nullptr},
        {"limit 0, one byte", 1, false, 0, 0, "Protokolldatei > 0 KB !"},
        {"largest limit", std::int64_t{65535} * 1024 + 1, false, 65535, 0, "Protokolldatei > 65535 KB !"},
        {"largest limit, exactly", std::int64_t{65535} * 1024, false, 65535, 0, nullptr},
        {"hidden file", 500 * 1024 + 1, false, 500, faHidden, nullptr},
        {"system file", 500 * 1024 + 1, false, 500, faSysFile, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(protocol.c_str());
        if (row.size) {
            writeFile(protocol, "");
            // The sizes go up to 65535 * 1024 + 1 = 67107841 bytes, so the file is given its
            // length directly instead of being written from a string that long.
            setFileSize(protocol, static_cast<std::uint64_t>(*row.size));
            // Ended by its line end, as every protocol the program wrote to the end.
            if (*row.size > 0) writeAt(protocol, *row.size - 1, "\n");
        }
        if (row.hiddenOrSystem) {
            ASSERT_TRUE(markHiddenAndSystem(protocol, row.hiddenOrSystem == faHidden, row.hiddenOrSystem == faSysFile));
        }
        // The dialogs of earlier rows would otherwise still be in the list and upset the count of
        // exactly one.
        ui.shownDialogs.clear();
        engine.report().setProtocolActive(true);

        engine.OpenProtocol(protocolSettings(row.replace, row.warnSizeKB));
        engine.CloseProtocol();

        if (row.warning) {
            ASSERT_EQ(ui.shownDialogs.size(), 1u);
            // The text names the limit, not the size of the file: 512001 bytes still give "> 500
            // KB".
            EXPECT_EQ(ui.shownDialogs[0].text, row.warning);
            EXPECT_EQ(ui.shownDialogs[0].type, DialogType::Warning);
            EXPECT_EQ(ui.shownDialogs[0].buttons, unsigned{mbOK});
        } else {
            EXPECT_TRUE(ui.shownDialogs.empty());
        }
        // The warning changes nothing: the block follows the earlier content.
        const std::int64_t earlier = row.size && !row.replace ? *row.size : 0;
        // Nothing moves the clock between opening and closing, so both lines carry the same time.
        EXPECT_EQ(contentFrom(protocol, earlier),
                  kHeader + "*Start: 21.12.2002 14:05:09\r\n*Ende:  21.12.2002 14:05:09\r\n \r\n");
    }
}

// A time of exactly midnight is left out and only the date is written; one second later the time
// appears. Noon in the 12-hour format shows that the rule looks at the time itself and not at an
// hour printed as 12.
TEST_F(ProtocolTest, DateAndTimeTexts) {
    struct Row {
        const char* dateFormat;
        const char* timeFormat;
        LocalDateTime at;
        const char* text;
    };
    const char* de = "%d.%m.%Y";
    const char* de24 = "%H:%M:%S";
    const char* us = "%m/%d/%Y";
    const char* us12 = "%I:%M:%S %p";
    const Row rows[] = {
        {de, de24, {2002, 12, 21, 14, 5, 9, 0}, "21.12.2002 14:05:09"},
        {de, de24, {2002, 12, 21, 0, 0, 0, 0}, "21.12.2002"},
        {de, de24, {2002, 12, 21, 0, 0, 0, 999}, "21.12.2002"},  // milliseconds do not count
        {de, de24, {2002, 12, 21, 0, 0, 1, 0}, "21.12.2002 00:00:01"},
        {us, us12, {2002, 12, 21, 14, 5, 9, 0}, "12/21/2002 02:05:09 PM"},
        {us, us12, {2002, 12, 21, 0, 0, 0, 0}, "12/21/2002"},
        {us, us12, {2002, 12, 21, 0, 30, 0, 0}, "12/21/2002 12:30:00 AM"},
        {us, us12, {2002, 12, 21, 12, 0, 0, 0}, "12/21/2002 12:00:00 PM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TempDir data;
        FakeClock clockHere;
        clockHere.current = row.at;
        // The format is fixed when an engine is constructed, so each row builds its own. data and
        // clockHere are declared before it and thus outlive it.
        BackupEngine engineHere{fs, clockHere, ui, DateTimeFormat(row.dateFormat, row.timeFormat), data.path()};
        engineHere.report().setProtocolActive(true);
        engineHere.OpenProtocol(protocolSettings(false));
        engineHere.CloseProtocol();
        EXPECT_EQ(readFile(data / "VU_Dadavizavsprotokoll.txt"),
                  kHeader + "*Start: " + row.text + "\r\n*Ende:  " + row.text + "\r\n \r\n");
    }
}

TEST_F(ProtocolTest, FileFailuresRaiseTheIoError) {
    enum class Step { Open, Report, Close };
    struct Row {
        const char* what;
        bool earlierFile;
        bool replace;
        FsOp op;
        // Counts the calls of op from fs.clear() on. Opening writes two texts, the header and the
        // start line, so the report line is TextWrite number 3 and the footer number 4.
        int nth;
        Step failingStep;
        bool fileAfter;
    };
    const Row rows[] = {
        {"creating a missing file", false, false, FsOp::CreateTextFile, 1, Step::Open, false},
        {"replacing", true, true, FsOp::CreateTextFile, 1, Step::Open, true},
        // The file created for appending stays behind, empty.
        {"appending to a new file", false, false, FsOp::AppendTextFile, 1, Step::Open, true},
        {"appending", true, false, FsOp::AppendTextFile, 1, Step::Open, true},
        {"header", true, false, FsOp::TextWrite, 1, Step::Open, true},
        {"report line", true, false, FsOp::TextWrite, 3, Step::Report, true},
        {"footer", true, false, FsOp::TextWrite, 4, Step::Close, true},
        {"close", true, false, FsOp::TextClose, 1, Step::Close, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::remove(protocol.c_str());
        if (row.earlierFile) writeFile(protocol, "");
        ui.lines.clear();
        fs.clear();
        fs.failAt(row.op, row.nth, 5);
        engine.report().setProtocolActive(true);

        // Set forward before each call, so that in the catch block it names the call that threw.
        Step reached = Step::Open;
        try {
            engine.OpenProtocol(protocolSettings(row.replace));
            reached = Step::Report;
            engine.ReportLine("  Quelldatei: /x/y");
            reached = Step::Close;
            engine.CloseProtocol();
            ADD_FAILURE() << "no error";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.code(), 5);
            EXPECT_EQ(reached, row.failingStep);
        }
        // The fault is lifted before the second opening below, which has to succeed.
        fs.clear();
        EXPECT_EQ(pathExists(protocol), row.fileAfter);
        // The view shows a line even when writing it failed.
        if (row.failingStep != Step::Open) {
            EXPECT_EQ(ui.lines, std::vector<std::string>{"  Quelldatei: /x/y"});
        }

        // However the block ended, a later run opens the protocol again.
        engine.report().abandonRun();
        engine.OpenProtocol(protocolSettings(true));
        engine.CloseProtocol();
        EXPECT_EQ(readFile(protocol).substr(0, kHeader.size()), kHeader);
    }
}

TEST_F(ProtocolTest, DataDirectoryThatIsAFile) {
    writeFile(tmp / "file", "");
    // The data directory is itself a plain file, so the protocol's path leads through something
    // that is no directory. This must come out as "path not found".
    BackupEngine engineHere{fs, clock, ui, germanDateTimeFormat(), tmp / "file"};
    engineHere.report().setProtocolActive(true);
    try {
        engineHere.OpenProtocol(protocolSettings(false));
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.code(), ioPathNotFound);
    }
}

// Closing the dialog without a choice counts as No: only an explicit Yes clears BackupRunning. The
// question itself ends nothing; it just changes the flag.
TEST(CancelQuestionTest, OnlyYesStopsTheRun) {
    struct Row {
        DialogResult answer;
        bool running;
    };
    for (const Row& row :
         {Row{DialogResult::Yes, false}, Row{DialogResult::No, true}, Row{DialogResult::Closed, true}}) {
        SCOPED_TRACE(dialogButtonText(row.answer));
        // Declared before the engine and so destroyed after it, as the engine is given the
        // platform's file system.
        const std::unique_ptr<IPlatform> platform = makePlatform();
        FakeClock clock;
        ScriptedUserInterface ui;
        BackupEngine engine{platform->fileSystem(), clock, ui, germanDateTimeFormat(), "."};
        // Set by hand, since no run is started here. The answer has to be queued before the
        // question, which takes it while CancelQuestion is executing.
        engine.state().BackupRunning = true;
        ui.answer(row.answer);

        engine.CancelQuestion();

        EXPECT_EQ(engine.state().BackupRunning, row.running);
        ASSERT_EQ(ui.shownDialogs.size(), 1u);
        EXPECT_EQ(ui.shownDialogs[0].text, "Datensicherung wirklich abbrechen?");
        EXPECT_EQ(ui.shownDialogs[0].type, DialogType::Confirmation);
        EXPECT_EQ(ui.shownDialogs[0].buttons, unsigned{mbYes | mbNo});
    }
}

}  // namespace
}  // namespace vu::test
