// Screenshots of the windows as the X server shows them, for a person to look
// at; tests/ui/screenshots.sh runs these under an Xvfb of its own. Elsewhere
// they are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <sys/stat.h>

#include <functional>

#include "WindowTestBed.h"
#include "platform/qt/QtMessageDialog.h"
#include "support/TestJobs.h"
#include "ui/Autostart.h"
#include "ui/Info.h"
#include "ui/Suche.h"
#include "ui/Kopieren.h"

namespace vu::test {
namespace {

// wait: give the server time to paint what the window drew, handling events;
// without it, what is on the screen while the program handles none.
void save(QWidget& window, const char* name, bool wait = true) {
    if (wait) QTest::qWait(300);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const QString file = QStringLiteral("%1/%2%3.png")
                             .arg(qEnvironmentVariable("VU_SCREENSHOT_DIR"), QString::fromUtf8(name),
                                  qEnvironmentVariable("VU_SCREENSHOT_SUFFIX"));
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
}

TEST(Screenshots, MainWindowProgressWindowAndQuestion) {
    if (qEnvironmentVariableIsEmpty("VU_SCREENSHOT_DIR")) GTEST_SKIP() << "run by tests/ui/screenshots.sh";
    WindowTestBed bed;
    const std::string source = bed.path("Eigene Dateien");
    mkdir(source.c_str(), 0755);
    for (int i = 0; i < 40; ++i) writeFile(source + "/Brief an die Versicherung " + std::to_string(i) + ".txt", "x");
    writeFile(source + "/" + std::string(120, 'L') + ".txt", "x");
    TBackupJob documents = makeTestJob("Eigene Dateien", source, bed.path("ZQ_BACKUP"));
    documents.Selection = selNewer;
    bed.writeJobs({documents, makeTestJob("Bilder", "/home/user/Bilder", "/media/usb/Bilder", false),
                   makeTestJob("Mails", "/home/user/.thunderbird", "/media/usb/Mails")});
    TForm_Backup& w = bed.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    save(w, "main");

    // Taken at the 30th copied file, when the view is full.
    int pumps = 0;
    std::function<void()> atPump = [&] {
        if (++pumps < 30) {
            atFirstHandlingOfEvents(w.BitBtn5, atPump);
            return;
        }
        Form_Kopieren->refreshView();
        save(*Form_Kopieren, "progress");
    };
    atFirstHandlingOfEvents(w.BitBtn5, atPump);
    // The closing pause handles no events: the last lines must be on the screen all the same.
    bed.clock.onWait = [] { save(*Form_Kopieren, "progress-closing", /*wait=*/false); };
    w.BitBtn5->click();
    bed.clock.onWait = nullptr;

    QtMessageDialog dialog;
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_TRUE(box);
        save(*box, "question");
        box->findChildren<QPushButton*>()[1]->click();
    });
    dialog.showMessage({.text = "Datei Brief an die Versicherung 3.txt existiert. Datei Ersetzen ?",
                        .type = DialogType::Confirmation,
                        .buttons = mbYes | mbNo | mbYesToAll,
                        .topic = DialogTopic::ReplaceTarget,
                        .subject = {}});
}

// A run with nothing ticked: the window comes up with its closing line and
// keeps it in view through the pause, though the run handles no events at all.
TEST(Screenshots, ARunThatCopiesNothing) {
    if (qEnvironmentVariableIsEmpty("VU_SCREENSHOT_DIR")) GTEST_SKIP() << "run by tests/ui/screenshots.sh";
    WindowTestBed bed;
    bed.writeJobs({makeTestJob("Bilder", "/home/user/Bilder", "/media/usb/Bilder", false)});
    TForm_Backup& w = bed.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QString lastLine;
    bed.clock.onWait = [&] {
        lastLine = Form_Kopieren->Memo1->toPlainText().split('\n').back();
        save(*Form_Kopieren, "progress-nothing-copied", /*wait=*/false);
    };
    w.BitBtn5->click();
    EXPECT_EQ(lastLine, " ***** Kopiervorgang beendet *****");
}

// The captions as the X server holds them for the window manager: the
// windows' own, with nothing appended.
TEST(Screenshots, CaptionsAreTheWindowsOwn) {
    if (qEnvironmentVariableIsEmpty("VU_SCREENSHOT_DIR")) GTEST_SKIP() << "run by tests/ui/screenshots.sh";
    const QString xprop = QStandardPaths::findExecutable("xprop");
    if (xprop.isEmpty()) GTEST_SKIP() << "no xprop (x11-utils)";
    WindowTestBed bed;
    TForm_Backup& w = bed.start();
    const struct {
        QWidget* window;
        const char* caption;
    } windows[] = {{&w, "Datensicherung"},
                   {Form_V_Suche, "Verzeichnissuche"},
                   {Form_Kopieren, "Backup"},
                   {Form_Autostart, "Backup-Autostart"},
                   {Form_Info, "Programminfo"}};
    for (const auto& c : windows) {
        SCOPED_TRACE(c.caption);
        c.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
        QProcess query;
        query.start(xprop, {"-id", QString::number(c.window->winId()), "WM_NAME", "_NET_WM_NAME"});
        ASSERT_TRUE(query.waitForFinished(10'000));
        const QStringList lines = QString::fromUtf8(query.readAllStandardOutput()).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        for (const QString& line : lines)
            EXPECT_TRUE(line.endsWith(QStringLiteral("= \"%1\"").arg(c.caption))) << line.toStdString();
        if (c.window != &w) c.window->hide();
    }
}

}  // namespace
}  // namespace vu::test
