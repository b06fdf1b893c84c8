// A run from the run button, watched in the progress window, and what the
// main window does while the run is in progress.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "WindowTestBed.h"
#include "engine/BackupEngine.h"
#include "support/TestJobs.h"
#include "ui/Kopieren.h"

namespace vu::test {
namespace {

const QString kClosingLine = QStringLiteral(" ***** Kopiervorgang beendet *****");
const QString kAbortLine = QStringLiteral("!!!!! ABBRUCH durch den Bediener !!!!!!");

// Selects the view's line with the mouse and the keyboard, as a user does:
// a click at its start, then Shift+End.
void selectShownLine(int line) {
    QPlainTextEdit* memo = Form_Kopieren->Memo1;
    QTextCursor start(memo->document()->findBlockByNumber(line));
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, memo->cursorRect(start).center());
    QTest::keyClick(memo, Qt::Key_End, Qt::ShiftModifier);
}

QString copied() {
    QTest::keyClick(Form_Kopieren->Memo1, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}

struct RunBed : WindowTestBed {
    // Jobs named A, B, ... each copying its own source tree of three files.
    void makeJobs(int count, bool ask = false) {
        std::vector<TBackupJob> jobs;
        for (int i = 0; i < count; ++i) {
            const std::string name(1, char('A' + i));
            const std::string source = path("src" + name);
            mkdir(source.c_str(), 0755);
            for (const char* file : {"1.txt", "2.txt", "3.txt"}) writeFile(source + "/" + file, "neu");
            TBackupJob job = makeTestJob(name, source, path("dst" + name));
            job.ReplaceAutomatically = ask ? 0 : 1;
            jobs.push_back(job);
        }
        writeJobs(jobs);
    }
    std::vector<QString> shownLines() const {
        const auto& lines = Form_Kopieren->progressLines().lines();
        return {lines.begin(), lines.end()};
    }
    bool shows(const QString& line) const {
        const auto lines = shownLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Runs action at the run's first handling of events, inside the run, as
    // the user's input would come: from a timer, which the progress window
    // does not serve while it waits to be shown.
    void duringTheRun(std::function<void()> action) { atFirstHandlingOfEvents(main().BitBtn5, std::move(action)); }
};

TEST(Run, ReplaceQuestionsAreAnsweredAndTheWindowClosesThreeSecondsAfterTheLastLine) {
    RunBed bed;
    bed.makeJobs(1, /*ask=*/true);
    mkdir(bed.path("dstA").c_str(), 0755);
    for (const char* file : {"1.txt", "2.txt", "3.txt"}) writeFile(bed.path("dstA/") + file, "alt");
    TForm_Backup& w = bed.start();
    bed.script.answer(DialogResult::No);
    bed.script.answer(DialogResult::YesToAll);

    w.BitBtn5->click();

    ASSERT_EQ(bed.script.shownDialogs.size(), 2u);
    for (const DialogCall& call : bed.script.shownDialogs) EXPECT_EQ(call.topic, DialogTopic::ReplaceTarget);
    int kept = 0;
    for (const char* file : {"1.txt", "2.txt", "3.txt"}) kept += readFile(bed.path("dstA/") + file) == "alt";
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(bed.shownLines().front(), "*Revivudez: A");
    EXPECT_EQ(bed.shownLines().back(), kClosingLine);
    ASSERT_FALSE(bed.clock.waits.empty());
    const WaitSeen& pause = bed.clock.waits.back();
    EXPECT_EQ(pause.duration, std::chrono::milliseconds(3000));
    EXPECT_TRUE(pause.progressVisible);
    EXPECT_EQ(pause.lastLine, kClosingLine);  // on screen during the pause, though no event was handled
    EXPECT_FALSE(Form_Kopieren->isVisible());
    EXPECT_FALSE(w.JobsModified);
}

TEST(Run, TheLineOfAFileThatBlocksIsOnScreenWhileItWaits) {
    RunBed bed;
    bed.makeJobs(1);
    TForm_Backup& w = bed.start();
    // The threads that copy ahead fail as well, so that each commit opens
    // the source itself, with its attempts and waits.
    bed.fs.failAt(FsOp::OpenForReading, 1, 5, /*sticky=*/true);
    bed.fs.failAt(FsOp::WorkerOpen, 1, 5, /*sticky=*/true);
    w.BitBtn5->click();

    // Five open attempts a second apart for each of the three files, then the closing pause.
    ASSERT_EQ(bed.clock.waits.size(), 16u);
    for (std::size_t i = 0; i + 1 < bed.clock.waits.size(); ++i) {
        EXPECT_EQ(bed.clock.waits[i].duration, std::chrono::milliseconds(1000));
        EXPECT_TRUE(bed.clock.waits[i].progressVisible);
        EXPECT_TRUE(bed.clock.waits[i].lastLine.startsWith("  Zieldatei:  ")) << bed.clock.waits[i].lastLine.toStdString();
    }
}

TEST(Run, CancelQuestion) {
    const struct {
        DialogResult answer;
        bool cancelled;
    } cases[] = {{DialogResult::Yes, true}, {DialogResult::No, false}, {DialogResult::Closed, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        RunBed bed;
        bed.makeJobs(2);
        TForm_Backup& w = bed.start();
        bed.script.answer(c.answer);
        bed.duringTheRun([] { QTest::mouseClick(Form_Kopieren->Button1, Qt::LeftButton); });
        w.BitBtn5->click();

        ASSERT_EQ(bed.dialogTexts(), std::vector<std::string>{"Datensicherung wirklich abbrechen?"});
        EXPECT_EQ(bed.script.shownDialogs[0].topic, DialogTopic::CancelRun);
        EXPECT_EQ(bed.shows(kAbortLine), c.cancelled);
        EXPECT_EQ(bed.shows("*Revivudez: B"), !c.cancelled);
        EXPECT_EQ(bed.shownLines().back(), kClosingLine);
        EXPECT_TRUE(w.isVisible());
    }
}

TEST(Run, WhatTheMainWindowDoesDuringARun) {
    enum Action { RunAgain, CloseWindow, Quit, DeleteLaterJob, AddJob, EditRunningJob, Save };
    const struct {
        Action action;
        std::vector<QString> jobLines;
        bool cancelled;
        bool windowOpen;
    } cases[] = {
        {RunAgain, {"*Revivudez: A", "*Revivudez: B"}, false, true},
        {CloseWindow, {"*Revivudez: A"}, true, false},
        {Quit, {"*Revivudez: A"}, true, false},
        {DeleteLaterJob, {"*Revivudez: A"}, false, true},
        {AddJob, {"*Revivudez: A", "*Revivudez: B"}, false, true},
        {EditRunningJob, {"*Revivudez: A", "*Revivudez: B"}, false, true},
        {Save, {"*Revivudez: A", "*Revivudez: B"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        RunBed bed;
        bed.makeJobs(2);
        TForm_Backup& w = bed.start();
        bed.duringTheRun([&] {
            switch (c.action) {
            case RunAgain: w.BitBtn5->click(); break;
            case CloseWindow: w.close(); break;
            case Quit: w.BitBtn3->click(); break;
            case DeleteLaterJob:
                w.CheckListBox1->setCurrentRow(1);
                w.Button3->click();
                break;
            case AddJob:
                w.Button4->click();
                w.CheckListBox1->setLineTicked(2, true);
                w.Data.Jobs[2].Active = 1;
                break;
            case EditRunningJob: w.Edit3->setText(QString::fromStdString(bed.path("elsewhere"))); break;
            case Save: w.Button1->click(); break;
            }
        });
        w.BitBtn5->click();

        std::vector<QString> jobLines;
        for (const QString& line : bed.shownLines())
            if (line.startsWith("*Revivudez: ")) jobLines.push_back(line);
        EXPECT_EQ(jobLines, c.jobLines);
        EXPECT_EQ(bed.shows(kAbortLine), c.cancelled);
        EXPECT_EQ(bed.shownLines().back(), kClosingLine);
        EXPECT_EQ(w.isVisible(), c.windowOpen);
        EXPECT_EQ(bed.clock.waits.size(), 1u);  // one run, one closing pause
        EXPECT_FALSE(pathExists(bed.path("elsewhere")));
        EXPECT_TRUE(pathExists(bed.path("dstA/1.txt")));
    }
}

TEST(Run, TheUserCopiesALineWhileTheRunGoesOn) {
    RunBed bed;
    bed.makeJobs(1);
    TForm_Backup& w = bed.start();
    QGuiApplication::clipboard()->clear();
    QString selectedAtThePause, copiedText;
    bed.duringTheRun([&] {
        Form_Kopieren->refreshView();
        selectShownLine(0);
        // Lines come in and the view is brought up to date again before the
        // user copies.
        atFirstHandlingOfEvents(w.BitBtn5, [&] {
            Form_Kopieren->refreshView();
            copiedText = copied();
        });
    });
    bed.clock.onWait = [&] { selectedAtThePause = Form_Kopieren->Memo1->textCursor().selectedText(); };
    w.BitBtn5->click();
    EXPECT_EQ(copiedText, "*Revivudez: A");
    EXPECT_EQ(selectedAtThePause, "*Revivudez: A");  // with the closing line below it
    EXPECT_EQ(bed.shownLines().back(), kClosingLine);
}

TEST(Run, AProtocolThatCannotBeOpenedEndsTheRunWithOneMessage) {
    RunBed bed;
    bed.makeJobs(1);
    TProgramSettings settings = defaultSettings();
    settings.WriteProtocol = 1;
    bed.writeSettings(settings);
    mkdir(bed.path(kProtocolFileName).c_str(), 0755);
    TForm_Backup& w = bed.start();
    QTest::mouseClick(w.BitBtn5, Qt::LeftButton);
    EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>{"Dateizugriff verweigert."});
    EXPECT_EQ(bed.script.shownDialogs[0].topic, DialogTopic::ErrorReport);
    EXPECT_FALSE(Form_Kopieren->isVisible());
    EXPECT_FALSE(pathExists(bed.path("dstA")));
    // The program goes on: the next run works once the protocol can be written.
    rmdir(bed.path(kProtocolFileName).c_str());
    QTest::mouseClick(w.BitBtn5, Qt::LeftButton);
    EXPECT_TRUE(pathExists(bed.path("dstA/1.txt")));
}

TEST(Run, ADataDirectoryHeldByAnotherRunEndsTheRunWithOneMessage) {
    RunBed bed;
    bed.makeJobs(1);
    TForm_Backup& w = bed.start();
    // Another program's run or the runner, with the protocol off as it is by default.
    auto otherRun = bed.posix.lockDirectory(bed.tmp.path());
    QTest::mouseClick(w.BitBtn5, Qt::LeftButton);
    ASSERT_EQ(bed.dialogTexts(), std::vector<std::string>{"Dateizugriff verweigert."});
    EXPECT_EQ(bed.script.shownDialogs[0].topic, DialogTopic::ErrorReport);
    EXPECT_FALSE(Form_Kopieren->isVisible());
    EXPECT_FALSE(pathExists(bed.path("dstA")));
    // Once the other run is over, the button runs.
    otherRun.reset();
    QTest::mouseClick(w.BitBtn5, Qt::LeftButton);
    EXPECT_TRUE(pathExists(bed.path("dstA/1.txt")));
}

TEST(Run, ATargetOnADriveThatIsNotMountedIsShownInTheWindowAndNothingIsMade) {
    RunBed bed;
    bed.makeJobs(2);
    std::vector<TBackupJob> jobs = bed.storedJobs();
    mkdir(bed.path("usb").c_str(), 0755);
    const std::string point = std::filesystem::canonical(bed.path("usb")).string();
    jobs[0].TargetDir.assign(point + "/Sicherung");
    bed.writeJobs(jobs);
    writeFile(bed.path("fstab"), "LABEL=USB " + point + " ext4 noauto,nofail 0 0\n");
    bed.platform->mountTables().fileSystemTable = bed.path("fstab");
    const QString driveLine = QString::fromStdString("!!!!! Zielverzeichnis " + point + "/Sicherung: Laufwerk " + point +
                                                     " nicht eingehängt. Kopieren nicht möglich !!!!!");
    TForm_Backup& w = bed.start();
    // In view while the window stays open after the run.
    bed.clock.onWait = [&] { EXPECT_TRUE(bed.shows(driveLine)); };
    w.BitBtn5->click();
    EXPECT_EQ(bed.shownLines()[1], driveLine);
    EXPECT_EQ(bed.shownLines()[2], "*Revivudez: B");
    EXPECT_TRUE(listDirectory(point).empty());
    EXPECT_TRUE(pathExists(bed.path("dstB/1.txt")));
}

TEST(ProgressWindow, TheUserCannotCloseIt) {
    RunBed bed;
    bed.start();
    TForm_Kopieren& k = *Form_Kopieren;
    EXPECT_EQ(k.windowTitle(), "Backup");
    EXPECT_EQ(k.size(), QSize(549, 435));
    EXPECT_FALSE(k.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(k.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(k.Memo1->geometry(), QRect(8, 8, 529, 377));
    EXPECT_EQ(k.Button1->geometry(), QRect(376, 400, 161, 25));
    EXPECT_EQ(k.Button1->text(), "Datensicherung abbrechen ");
    EXPECT_EQ(QFontInfo(k.Memo1->font()).family(), "Liberation Mono");
    EXPECT_EQ(QFontInfo(bed.main().Label1->font()).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(bed.main().font()).family(), "Liberation Sans");

    k.showProgressWindow();
    QTest::keyClick(&k, Qt::Key_Escape);
    EXPECT_TRUE(k.isVisible());
    k.close();
    EXPECT_TRUE(k.isVisible());
    k.closeProgressWindow();
    EXPECT_FALSE(k.isVisible());
}

// The view changes only where the lines changed: a selection stays while
// lines come in and old ones leave, until its own line leaves.
TEST(ProgressWindow, ASelectionSurvivesTheRefreshes) {
    const QString wrapped = QStringLiteral("  Quelldatei: ") + QString(150, 'x');  // three display lines
    const struct {
        bool wrappedFirst;
        int added;
        QString selected;  // afterwards
    } cases[] = {
        {false, 3, "Zeile 3"},
        {false, 23, "Zeile 3"},  // the lines above it leave the view
        {false, 24, ""},         // its own line leaves
        {true, 19, "Zeile 3"},   // the first part of the wrapped line leaves
        {true, 20, "Zeile 3"},   // the second part
        {true, 22, "Zeile 3"},   // the whole line and the first short one
    };
    RunBed bed;
    bed.start();
    TForm_Kopieren& k = *Form_Kopieren;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.added);
        k.clearProgressView();
        k.showProgressWindow();
        if (c.wrappedFirst) k.appendReportLine(wrapped.toStdString());
        for (int i = 1; i <= 5; ++i) k.appendReportLine("Zeile " + std::to_string(i));
        k.refreshView();
        selectShownLine(c.wrappedFirst ? 3 : 2);
        ASSERT_EQ(k.Memo1->textCursor().selectedText(), "Zeile 3");

        // Refreshed line by line and at the end.
        for (int i = 0; i < c.added; ++i) {
            k.appendReportLine("Neue Zeile " + std::to_string(i));
            if (i % 2) k.refreshView();
        }
        k.refreshView();
        EXPECT_EQ(k.Memo1->textCursor().selectedText(), c.selected);
        EXPECT_EQ(k.Memo1->toPlainText(), k.progressLines().text());
        if (!c.selected.isEmpty()) {
            EXPECT_EQ(copied(), c.selected);
        }
        k.closeProgressWindow();
    }
}

TEST(ProgressWindow, DisplayLineRule) {
    // Every ten characters make one display line.
    const auto wrap = [](const QString& text, int* firstLength) {
        if (firstLength) *firstLength = std::min<int>(10, text.size());
        return std::max<int>(1, (text.size() + 9) / 10);
    };
    const QString wrapped = QStringLiteral("0123456789abcdefghijKLMNO");  // three display lines
    const struct {
        int shortBefore;
        bool withWrapped;
        int shortAfter;
        QString first;
        int displayLines;
    } cases[] = {
        {27, false, 0, "L2", 26},                  // the 27th line pushes out the first
        {25, true, 0, "L1", 28},                   // at 25 nothing goes; a wrapped line counts three
        {25, true, 1, "L2", 28},                   // one display line goes per line added
        {2, true, 24, "abcdefghijKLMNO", 26},      // its first part goes; the rest stays a line of two
        {2, true, 25, "KLMNO", 26},
        {2, true, 26, "L3", 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shortBefore * 100 + c.shortAfter);
        ProgressLines lines(wrap);
        int n = 0;
        for (int i = 0; i < c.shortBefore; ++i) lines.append(QStringLiteral("L%1").arg(++n));
        if (c.withWrapped) lines.append(wrapped);
        for (int i = 0; i < c.shortAfter; ++i) lines.append(QStringLiteral("L%1").arg(++n));
        EXPECT_EQ(lines.lines().front(), c.first);
        EXPECT_EQ(lines.displayLineCount(), c.displayLines);
    }
}

TEST(ProgressWindow, TheViewWrapsAsTheRuleCountsAndKeepsTheNewestLineInView) {
    RunBed bed;
    bed.start();
    TForm_Kopieren& k = *Form_Kopieren;
    // A run empties the view before the window has ever been shown: the width
    // the lines wrap in is the view's all the same.
    k.clearProgressView();
    k.appendReportLine("  Quelldatei: /home/user/Dokumente/Datei");
    EXPECT_EQ(k.progressLines().displayLineCount(), 1);
    k.clearProgressView();
    k.showProgressWindow();
    for (int i = 0; i < 20; ++i) k.appendReportLine("  Quelldatei: /home/user/Dokumente/Datei" + std::to_string(i));
    k.appendReportLine("  Quelldatei: " + std::string(150, 'x') + " und noch mehr Text hinter dem langen Namen");
    for (int i = 0; i < 10; ++i) k.appendReportLine("    ...Quelldatei kopiert. " + std::to_string(i));
    k.refreshView();

    int shownDisplayLines = 0;
    for (QTextBlock b = k.Memo1->document()->begin(); b.isValid(); b = b.next()) shownDisplayLines += b.lineCount();
    EXPECT_GT(k.progressLines().displayLineCount(), k.progressLines().lines().size());  // the long line wraps
    EXPECT_EQ(shownDisplayLines, k.progressLines().displayLineCount());
    EXPECT_LE(shownDisplayLines, ProgressLines::kMaxDisplayLines + 2);
    EXPECT_EQ(k.Memo1->toPlainText().split('\n').back(), "    ...Quelldatei kopiert. 9");
    QTextCursor end(k.Memo1->document());
    end.movePosition(QTextCursor::End);
    const QRect last = k.Memo1->cursorRect(end);
    EXPECT_TRUE(k.Memo1->viewport()->rect().contains(last)) << last.y();
    // Lines that fit are not scrolled, so the first is not cut at the top.
    EXPECT_EQ(k.Memo1->verticalScrollBar()->value(), 0);
    k.closeProgressWindow();
}

}  // namespace
}  // namespace vu::test
