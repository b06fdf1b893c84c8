// Screenshots of the windows as the X server shows them, for a person to look
// at; tests/ui/screenshots.sh runs these under an Xvfb of its own. Elsewhere
// they are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <sys/stat.h>

#include <functional>

#include "WindowTestBed.h"
#include "platform/qt/QtMessageDialog.h"
#include "support/TestJobs.h"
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
            QTimer::singleShot(0, w.BitBtn5, atPump);
            return;
        }
        Form_Kopieren->refreshView();
        save(*Form_Kopieren, "progress");
    };
    QTimer::singleShot(0, w.BitBtn5, atPump);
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

}  // namespace
}  // namespace vu::test
