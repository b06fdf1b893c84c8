// Screenshots of the directory chooser, the countdown, the program
// information and the help viewer under the X server that
// tests/ui/screenshots.sh starts; elsewhere they are skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "WindowTestBed.h"
#include "platform/qt/QtHelpEngine.h"
#include "platform/qt/QtMessageDialog.h"
#include "support/TestJobs.h"
#include "ui/Autostart.h"
#include "ui/Help.h"
#include "ui/Info.h"
#include "ui/ProgramPicture.h"
#include "ui/Suche.h"

namespace vu::test {
namespace {

// Shows the window where the server paints it and stores what the screen holds.
void showAndShoot(QWidget& window, const QString& name) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    const QString folder = qEnvironmentVariable("VU_SCREENSHOT_DIR");
    const QString file = folder + '/' + name + qEnvironmentVariable("VU_SCREENSHOT_SUFFIX") + ".png";
    EXPECT_TRUE(window.screen()->grabWindow(window.winId()).save(file)) << file.toStdString();
}

TEST(Screenshots, ChooserCountdownInformationAndHelp) {
    if (qEnvironmentVariableIsEmpty("VU_SCREENSHOT_DIR")) GTEST_SKIP() << "run by tests/ui/screenshots.sh";
    WindowTestBed bed;
    const std::string projects = bed.path("Dokumente/Projekte");
    // "Reise Brüssel" was written on a system with another code page.
    for (const char* sub :
         {"Angebote 2024", "Rechnungen", "Reise Br\xfcssel", "Steuer", "Urlaubsfotos", "Verträge", "Zeugnisse"})
        std::filesystem::create_directories(projects + "/" + sub);
    for (const char* file : {"Brief an die Versicherung.odt", "Haushaltsbuch.ods", "Notizen.txt", "Lebenslauf.pdf"})
        writeFile(projects + "/" + file, "x");
    TBackupJob job = makeTestJob("Projekte", projects, bed.path("ZQ_BACKUP"));
    job.FileTypes.assign("*.odt;*.ods;");
    bed.writeJobs({job});
    TForm_Backup& main = bed.start();
    main.Image1->setPixmap(programIcon().pixmap(QSize(32, 32), main.devicePixelRatioF()));
    showAndShoot(main, "main-with-icon");

    // The chooser as the source button opens it.
    Form_V_Suche->Edit2->setText(main.Edit7->text());
    Form_V_Suche->setDriveOfPath(projects);
    Form_V_Suche->setDirectory(projects);
    showAndShoot(*Form_V_Suche, "chooser");
    // The subdirectories, by the list scrolled down.
    Form_V_Suche->DirectoryListBox1->scrollToBottom();
    showAndShoot(*Form_V_Suche, "chooser-subdirectories");
    Form_V_Suche->hide();

    Form_Autostart->Label1->setText("7 sek");
    showAndShoot(*Form_Autostart, "countdown");
    Form_Autostart->hide();

    showAndShoot(*Form_Info, "info");
    Form_Info->hide();

    const std::string helpFile = std::string(VU_SOURCE_DIR) + "/ui/resources/VU_Dadavizav.hlp";
    QtHelpEngine help(std::vector<std::string>{});
    help.setHelpFile(helpFile);
    ASSERT_TRUE(help.showContents());
    help.jumpToTopic(kHelpTopic);
    showAndShoot(help.viewer(), "help");
    help.jumpToTopic("Auswahl");
    showAndShoot(help.viewer(), "help-rules");
}

// The help window where it opens on the screen (centred), and the question
// before a job file that could not be read at start is written over.
TEST(Screenshots, HelpOnTheScreenAndTheQuestionBeforeAnUnreadJobFileIsReplaced) {
    if (qEnvironmentVariableIsEmpty("VU_SCREENSHOT_DIR")) GTEST_SKIP() << "run by tests/ui/screenshots.sh";
    const QString folder = qEnvironmentVariable("VU_SCREENSHOT_DIR");
    const QString suffix = qEnvironmentVariable("VU_SCREENSHOT_SUFFIX");
    {
        QtHelpEngine help(std::vector<std::string>{});
        help.setHelpFile(std::string(VU_SOURCE_DIR) + "/ui/resources/VU_Dadavizav.hlp");
        ASSERT_TRUE(help.showContents());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&help.viewer()));
        QTest::qWait(300);
        const QString file = folder + "/help-on-screen" + suffix + ".png";
        EXPECT_TRUE(help.viewer().screen()->grabWindow(0).save(file)) << file.toStdString();
    }

    WindowTestBed bed;
    bed.writeJobs({makeTestJob("Eigene Dateien", "/home/user/Dokumente", "/media/usb/Dokumente"),
                   makeTestJob("Bilder", "/home/user/Bilder", "/media/usb/Bilder"),
                   makeTestJob("Mails", "/home/user/.thunderbird", "/media/usb/Mails")});
    ASSERT_EQ(bed.posix.setAttributes(bed.path(kJobFileName), faReadOnly), 0);
    TForm_Backup& main = bed.start();
    ASSERT_EQ(bed.posix.setAttributes(bed.path(kJobFileName), 0), 0);
    bool shot = false;
    bed.script.onDialog = [&](const DialogCall& call) {
        if (call.type != DialogType::Warning) return;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_TRUE(box);
            QTest::qWait(300);
            const QString file = folder + "/question-unread-jobs" + suffix + ".png";
            shot = box->screen()->grabWindow(box->winId()).save(file);
            QTest::keyClick(box, Qt::Key_Return);  // "&Nein", the default
        });
        QtMessageDialog dialog;
        EXPECT_EQ(dialog.showMessage({.text = call.text, .type = call.type, .buttons = call.buttons,
                                      .topic = call.topic, .subject = call.subject}),
                  DialogResult::No);
    };
    main.Button1->click();
    EXPECT_TRUE(shot);
    bed.script.onDialog = nullptr;
}

}  // namespace
}  // namespace vu::test
