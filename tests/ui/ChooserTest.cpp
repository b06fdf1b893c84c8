#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

#include "WindowTestBed.h"
#include "platform/CurrentDirectory.h"
#include "support/TestJobs.h"
#include "ui/Backup.h"
#include "ui/Suche.h"

namespace vu {
namespace {

using test::TempDir;

class Chooser : public ::testing::Test {
protected:
    Chooser() {
        std::filesystem::create_directories(tree / "Projekte/alt");
        std::filesystem::create_directories(tree / "Projekte/neu");
        test::writeFile(tree / "Projekte/liesmich.txt", "x");
        std::filesystem::create_directories(stick / "Fotos");
        chooser = std::make_unique<TForm_V_Suche>(&script, nullptr, [this] {
            return std::vector<Drive>{{"/", ""}, {stick.path(), "STICK"}, {missingDrive, "LEER"}};
        });
        chooser->selectRootDrive();
        field.setText(QString::fromStdString(tree / "Projekte"));
        patterns.setText("*.txt;");
    }

    // Runs the main window's choosing; whileOpen acts in the open chooser,
    // which "S&chließen" closes unless whileOpen closed it.
    void choose(const std::function<void()>& whileOpen = {}) {
        QTimer::singleShot(0, [&] {
            opened = chooser->isVisible();
            openedAt = chooser->directory();
            openedEdit1 = chooser->Edit1->text().toStdString();
            // Active, as a modal window is, so that the focus moves as the
            // user moves it.
            chooser->activateWindow();
            QApplication::setActiveWindow(chooser.get());
            if (whileOpen) whileOpen();
            if (chooser->isVisible()) chooser->BitBtn1->click();
        });
        chooseDirectory(*chooser, field, patterns, script);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& d : script.shownDialogs) {
            EXPECT_EQ(d.type, DialogType::Error);
            EXPECT_EQ(d.buttons, unsigned(mbOK));
            texts.push_back(d.text);
        }
        return texts;
    }

    int lineOf(const std::string& name) const {
        for (int i = 0; i < chooser->DirectoryListBox1->count(); ++i)
            if (chooser->DirectoryListBox1->item(i)->text().trimmed().toStdString() == name) return i;
        return -1;
    }

    // The first directory opened moves the process's working directory to
    // the root.
    struct CurrentDirectoryGuard {
        std::filesystem::path saved = std::filesystem::current_path();
        ~CurrentDirectoryGuard() { std::filesystem::current_path(saved); }
    } cwd;
    TempDir tree, stick;
    std::string missingDrive = tree / "kein-medium";
    test::ScriptedUserInterface script;
    std::unique_ptr<TForm_V_Suche> chooser;
    QLineEdit field, patterns;
    bool opened = false;
    std::string openedAt, openedEdit1;
};

TEST_F(Chooser, StartOpensTheRoot) {
    EXPECT_EQ(chooser->drive(), "/");
    EXPECT_EQ(chooser->directory(), "/");
    EXPECT_EQ(programCurrentDirectory(), "/");
    EXPECT_EQ(std::filesystem::current_path(), "/");
    EXPECT_EQ(chooser->DriveComboBox1->count(), 3);
    EXPECT_EQ(chooser->DriveComboBox1->itemText(1).toStdString(), stick.path() + "  [STICK]");
}

TEST_F(Chooser, ExistingDirectoryThenClose) {
    choose();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(openedAt, tree / "Projekte");
    EXPECT_EQ(openedEdit1, tree / "Projekte");
    EXPECT_EQ(field.text().toStdString(), tree / "Projekte");
    EXPECT_EQ(patterns.text(), "*.txt;");
    // The path from the root down, then the subdirectories; the file list.
    const QListWidget& list = *chooser->DirectoryListBox1;
    EXPECT_EQ(list.item(0)->text(), "/");
    EXPECT_EQ(list.item(list.count() - 2)->text().trimmed(), "alt");
    EXPECT_EQ(list.item(list.count() - 1)->text().trimmed(), "neu");
    EXPECT_EQ(list.currentItem()->text().trimmed(), "Projekte");
    ASSERT_EQ(chooser->FileListBox1->count(), 1);
    EXPECT_EQ(chooser->FileListBox1->item(0)->text(), "liesmich.txt");
    // The program's current directory stays where the list opened it; the
    // process's working directory does not follow.
    EXPECT_EQ(programCurrentDirectory(), tree / "Projekte");
    EXPECT_NE(std::filesystem::current_path(), std::filesystem::path(tree / "Projekte"));
}

TEST_F(Chooser, EmptyField) {
    // On another drive: the root drive is set, whose change opens its root.
    chooser->setDirectory(stick / "Fotos");
    EXPECT_EQ(chooser->drive(), stick.path());
    field.clear();
    choose();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(chooser->drive(), "/");
    EXPECT_EQ(openedAt, "/");
    EXPECT_EQ(field.text(), "");
    // On the root drive already: the list stays where it was.
    chooser->setDirectory(tree / "Projekte/neu");
    choose();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(openedAt, tree / "Projekte/neu");
    EXPECT_EQ(field.text(), "");
}

TEST_F(Chooser, MissingDirectory) {
    field.setText(QString::fromStdString(tree / "gibt-es-nicht"));
    choose();
    EXPECT_EQ(messages(), std::vector<std::string>{"Verzeichnis nicht gefunden !"});
    EXPECT_EQ(openedAt, "/");
    EXPECT_EQ(openedEdit1, "/");
    EXPECT_EQ(field.text().toStdString(), tree / "gibt-es-nicht");
}

TEST_F(Chooser, DriveThatCannotBeEntered) {
    field.setText(QString::fromStdString(missingDrive + "/daten"));
    choose();
    EXPECT_EQ(messages(), (std::vector<std::string>{"Laufwerkzugriff nicht möglich !", "Verzeichnis nicht gefunden !"}));
    EXPECT_EQ(chooser->drive(), "/");
    EXPECT_EQ(openedAt, "/");
}

TEST_F(Chooser, UserPicksDrives) {
    choose([&] {
        chooser->DriveComboBox1->setCurrentIndex(1);
        EXPECT_EQ(chooser->directory(), stick.path());
        EXPECT_EQ(chooser->Edit1->text().toStdString(), stick.path());
        chooser->DriveComboBox1->setCurrentIndex(2);
        // Back to the drive of the open directory, whose root is shown.
        EXPECT_EQ(chooser->drive(), stick.path());
        EXPECT_EQ(chooser->directory(), stick.path());
        EXPECT_EQ(chooser->DriveComboBox1->currentIndex(), 1);
    });
    EXPECT_EQ(messages(), std::vector<std::string>{"Laufwerkzugriff nicht möglich !"});
    EXPECT_EQ(field.text().toStdString(), tree / "Projekte");
}

TEST_F(Chooser, PatternsComeBackHoweverTheDialogEnds) {
    choose([&] { chooser->Edit2->setText("*.doc;*.odt;"); });
    EXPECT_EQ(patterns.text(), "*.doc;*.odt;");
    EXPECT_EQ(field.text().toStdString(), tree / "Projekte");
    // The close box ends it as "S&chließen" does.
    choose([&] {
        chooser->Edit2->setText("*.pdf;");
        chooser->close();
    });
    EXPECT_EQ(patterns.text(), "*.pdf;");
}

TEST_F(Chooser, PatternsLongerThanTheFieldComeBackWhole) {
    // A job file from a system with another code page shows its patterns
    // with twice the bytes; the chooser's limit of what is typed does not cut them.
    const QString shownPatterns = QString(60, QChar(u'ä'));
    patterns.setText(shownPatterns);
    choose([&] { EXPECT_EQ(chooser->Edit2->text(), shownPatterns); });
    EXPECT_EQ(patterns.text(), shownPatterns);
}

TEST_F(Chooser, HighlightedLineIsNotTaken) {
    choose([&] {
        const int line = lineOf("neu");
        ASSERT_GE(line, 0);
        QListWidget& list = *chooser->DirectoryListBox1;
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(line)).center());
        EXPECT_EQ(list.currentRow(), line);
        EXPECT_EQ(chooser->directory(), tree / "Projekte");
        chooser->BitBtn2->click();
    });
    EXPECT_EQ(field.text().toStdString(), tree / "Projekte");
    EXPECT_EQ(ChosenDirectory, tree / "Projekte");
}

// A press and release, then the double-click event as the system sends it.
void doubleClick(QListWidget& list, int row) {
    ASSERT_GE(row, 0);
    list.scrollToItem(list.item(row));
    const QPoint where = list.visualItemRect(list.item(row)).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, where);
    QMouseEvent second(QEvent::MouseButtonDblClick, where, list.viewport()->mapToGlobal(where), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &second);
}

TEST_F(Chooser, DoubleClickOpensEnterTakes) {
    choose([&] {
        QListWidget& list = *chooser->DirectoryListBox1;
        doubleClick(list, lineOf("alt"));
        EXPECT_EQ(chooser->directory(), tree / "Projekte/alt");
        EXPECT_EQ(chooser->Edit1->text().toStdString(), tree / "Projekte/alt");
        // Up again by the line of the parent, then Enter in the list.
        doubleClick(list, lineOf("Projekte"));
        EXPECT_EQ(chooser->directory(), tree / "Projekte");
        // The space bar opens the highlighted line too; Enter takes the open one.
        list.setFocus();
        list.setCurrentRow(lineOf("alt"));
        QTest::keyClick(&list, Qt::Key_Space);
        EXPECT_EQ(chooser->directory(), tree / "Projekte/alt");
        list.setCurrentRow(lineOf("Projekte"));
        QTest::keyClick(&list, Qt::Key_Space);
        EXPECT_EQ(chooser->directory(), tree / "Projekte");
        list.setCurrentRow(lineOf("neu"));
        QTest::keyClick(&list, Qt::Key_Return);
    });
    EXPECT_EQ(field.text().toStdString(), tree / "Projekte");
    EXPECT_EQ(programCurrentDirectory(), tree / "Projekte");
}

TEST_F(Chooser, NameThatIsNoUtf8OpensByItsBytes) {
    const std::string name = "Caf\xe9";  // written on a system with another code page
    std::filesystem::create_directory(tree / ("Projekte/" + name));
    chooser->setDirectory(tree / "Projekte");
    QListWidget& list = *chooser->DirectoryListBox1;
    int line = -1;
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text().trimmed().startsWith("Caf")) line = i;
    doubleClick(list, line);
    EXPECT_EQ(chooser->directory(), tree / ("Projekte/" + name));
    EXPECT_TRUE(messages().empty());
}

TEST_F(Chooser, TakenDirectory) {
    field.setCursorPosition(3);
    choose([&] {
        chooser->setDirectory(stick / "Fotos");
        chooser->Edit2->setFocus();
        QTest::keyClick(chooser->Edit2, Qt::Key_Return);
    });
    EXPECT_EQ(field.text().toStdString(), stick / "Fotos");
    // Shown from its beginning, in the chooser as in the field.
    EXPECT_EQ(field.cursorPosition(), 0);
    EXPECT_EQ(chooser->Edit1->cursorPosition(), 0);
}

// Types characters beyond ASCII, which QTest's key clicks do not know.
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

TEST_F(Chooser, PatternFieldHoldsAHundredBytes) {
    chooser->Edit2->clear();
    chooser->Edit2->setFocus();
    type(chooser->Edit2, QString(60, QChar(u'ä')));
    EXPECT_EQ(chooser->Edit2->text(), QString(50, QChar(u'ä')));
    chooser->Edit2->setText(QString(99, 'x'));
    chooser->Edit2->setCursorPosition(10);
    type(chooser->Edit2, QStringLiteral("äb"));
    EXPECT_EQ(chooser->Edit2->text(), QString(10, 'x') + "b" + QString(89, 'x'));
}

TEST_F(Chooser, TypingANameFindsItsLine) {
    choose([&] {
        QListWidget& list = *chooser->DirectoryListBox1;
        list.setFocus();
        QTest::keyClicks(&list, "ne");
        ASSERT_NE(list.currentItem(), nullptr);
        EXPECT_EQ(list.currentItem()->text(), "neu");
        // Found is highlighted, not opened.
        EXPECT_EQ(chooser->directory(), tree / "Projekte");
        QTest::keyClick(&list, Qt::Key_Space);
        EXPECT_EQ(chooser->directory(), tree / "Projekte/neu");
    });
}

TEST_F(Chooser, EveryShowingStartsAtTheFirstControlOfTheTabOrder) {
    QWidget* focusAtOpening = nullptr;
    choose([&] {
        focusAtOpening = chooser->focusWidget();
        chooser->Edit2->setFocus();
    });
    EXPECT_EQ(focusAtOpening, chooser->BitBtn1);
    // Enter on "S&chließen" works that button: nothing is taken.
    choose([&] {
        focusAtOpening = chooser->focusWidget();
        chooser->setDirectory(stick / "Fotos");
        QTest::keyClick(chooser->BitBtn1, Qt::Key_Return);
        EXPECT_FALSE(chooser->isVisible());
    });
    EXPECT_EQ(focusAtOpening, chooser->BitBtn1);
    EXPECT_EQ(field.text().toStdString(), tree / "Projekte");
}

// Runs the test named as the user nobody, in a copy of this program that
// nobody can reach (the build tree may lie where only root may enter);
// gives its exit status and what it wrote.
std::pair<int, std::string> runAsNobody(const std::string& test, const TempDir& scratch) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return {-1, "no user nobody"};
    const std::string program = scratch / "test_ui";
    std::filesystem::copy_file("/proc/self/exe", program);
    ::chmod(scratch.path().c_str(), 0755);
    const std::string filter = "--gtest_filter=" + test;
    const std::string home = "HOME=" + scratch.path();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {-1, "pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        char* env[] = {const_cast<char*>(home.c_str()), const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                       const_cast<char*>("LC_ALL=C.UTF-8"), nullptr};
        ::execve(program.c_str(), argv, env);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(Chooser, DirectoryThatMayNotBeEnteredSaysAccessIsRefused) {
    // Permission bits do not stop root: the test runs as nobody.
    if (::geteuid() == 0) {
        TempDir scratch;
        const auto [status, output] = runAsNobody("Chooser.DirectoryThatMayNotBeEnteredSaysAccessIsRefused", scratch);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    const std::string locked = tree / "gesperrt";
    ASSERT_EQ(::mkdir(locked.c_str(), 0), 0);
    field.setText(QString::fromStdString(locked));
    choose([&] {
        // A line of the list: the chooser stays where it was.
        chooser->setDirectory(tree.path());
        doubleClick(*chooser->DirectoryListBox1, lineOf("gesperrt"));
        EXPECT_EQ(chooser->directory(), tree.path());
    });
    EXPECT_EQ(messages(), std::vector<std::string>(2, "Verzeichniszugriff verweigert !"));
    EXPECT_EQ(openedAt, "/");
    EXPECT_EQ(field.text().toStdString(), locked);
    // A missing directory is still not found.
    field.setText(QString::fromStdString(tree / "fehlt"));
    choose();
    EXPECT_EQ(messages().back(), "Verzeichnis nicht gefunden !");
}

TEST(ChooserWithMainWindow, LongDirectoryReachesTheJobCut) {
    test::WindowTestBed bed;
    TForm_Backup& main = bed.start();
    std::string longDir = bed.tmp.path() + "/";
    while (longDir.size() < 120) longDir += "v";
    std::filesystem::create_directories(longDir);
    ASSERT_EQ(longDir.size(), 120u);

    QTimer::singleShot(0, [&] {
        Form_V_Suche->setDirectory(longDir);
        Form_V_Suche->BitBtn2->click();
    });
    main.BitBtn1->click();
    EXPECT_EQ(main.Edit2->text().toStdString(), longDir);
    EXPECT_EQ(std::string(main.Data.Jobs[0].SourceDir.view()), longDir.substr(0, 100));
    EXPECT_TRUE(main.JobsModified);

    // The target field goes the same way; closing leaves it as it was.
    const QString target = main.Edit3->text();
    QTimer::singleShot(0, [&] { Form_V_Suche->BitBtn1->click(); });
    main.BitBtn2->click();
    EXPECT_EQ(main.Edit3->text(), target);
    // The new job's directories do not exist here.
    EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>(2, "Verzeichnis nicht gefunden !"));
}

TEST(ChooserWithMainWindow, NameThatIsNoUtf8ComesBackByItsBytes) {
    test::WindowTestBed bed;
    TForm_Backup& main = bed.start();
    const std::string picked = bed.path("ct/\xff\xfeX");
    std::filesystem::create_directories(picked);
    const QString shownPicked = QString::fromStdString(bed.path("ct/")) + QStringLiteral("ÿþX");

    QTimer::singleShot(0, [&] {
        Form_V_Suche->setDirectory(bed.path("ct"));
        QListWidget& list = *Form_V_Suche->DirectoryListBox1;
        // Every byte readable, none a replacement character.
        EXPECT_EQ(list.item(list.count() - 1)->text(), QStringLiteral("ÿþX"));
        doubleClick(list, list.count() - 1);
        EXPECT_EQ(Form_V_Suche->directory(), picked);
        EXPECT_EQ(Form_V_Suche->Edit1->text(), shownPicked);
        Form_V_Suche->BitBtn2->click();
    });
    main.BitBtn1->click();
    EXPECT_EQ(main.Edit2->text(), shownPicked);
    EXPECT_EQ(std::string(main.Data.Jobs[0].SourceDir.view()), picked);
    EXPECT_TRUE(main.JobsModified);
    // From the field the chooser opens there again (the first time it opened
    // from the new job's directory, which does not exist here).
    ASSERT_EQ(bed.dialogTexts(), std::vector<std::string>{"Verzeichnis nicht gefunden !"});
    std::string openedAt;
    QTimer::singleShot(0, [&] {
        openedAt = Form_V_Suche->directory();
        Form_V_Suche->BitBtn1->click();
    });
    main.BitBtn1->click();
    EXPECT_EQ(openedAt, picked);
    EXPECT_EQ(bed.dialogTexts().size(), 1u);
    // Saved as it was picked.
    main.Button1->click();
    EXPECT_EQ(std::string(bed.storedJobs().at(0).SourceDir.view()), picked);
}

TEST(ChooserWithMainWindow, JobDirectoryInAnotherCodePageOpensTheChooserThere) {
    test::WindowTestBed bed;
    const std::string directory = bed.path("ct/B\xfc" "cher");
    std::filesystem::create_directories(directory);
    bed.writeJobs({test::makeTestJob("Alt", directory, bed.path("ziel"))});
    TForm_Backup& main = bed.start();
    EXPECT_EQ(main.Edit2->text(), QString::fromStdString(bed.path("ct/")) + QStringLiteral("Bücher"));

    for (QPushButton* closing : {Form_V_Suche->BitBtn1, Form_V_Suche->BitBtn2}) {
        std::string openedAt;
        QTimer::singleShot(0, [&] {
            openedAt = Form_V_Suche->directory();
            closing->click();
        });
        main.BitBtn1->click();
        EXPECT_EQ(openedAt, directory);
        EXPECT_TRUE(bed.dialogTexts().empty());
        EXPECT_EQ(std::string(main.Data.Jobs[0].SourceDir.view()), directory);
        EXPECT_FALSE(main.JobsModified);
    }
}

// Runs a command of the system quietly; true when it succeeded.
bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(ChooserWithMainWindow, ChosenDriveCanBeUnmountedWhileTheProgramRuns) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system image needs root";
    test::WindowTestBed bed;
    const std::string image = bed.path("stick.img"), stick = bed.path("stick");
    std::filesystem::create_directory(stick);
    if (!succeeds("truncate -s 8M " + image + " && mkfs.ext2 -q -F " + image) ||
        !succeeds("mount -o loop " + image + " " + stick))
        GTEST_SKIP() << "no ext2 image could be made and loop-mounted here";
    struct Unmount {
        std::string stick;
        ~Unmount() { succeeds("umount -l " + stick); }
    } unmount{stick};
    std::filesystem::create_directories(stick + "/Daten/quelle");
    test::writeFile(stick + "/Daten/quelle/a.txt", "vom Stick");
    bed.writeJobs({test::makeTestJob("Stick", bed.path("quelle"), bed.path("ziel"))});
    TForm_Backup& main = bed.start();

    QTimer::singleShot(0, [&] {
        Form_V_Suche->setDirectory(stick);
        QListWidget& list = *Form_V_Suche->DirectoryListBox1;
        int line = -1;
        for (int i = 0; i < list.count(); ++i)
            if (list.item(i)->text().trimmed() == "Daten") line = i;
        doubleClick(list, line);
        EXPECT_EQ(Form_V_Suche->directory(), stick + "/Daten");
        Form_V_Suche->BitBtn2->click();
    });
    main.BitBtn1->click();
    EXPECT_EQ(main.Edit2->text().toStdString(), stick + "/Daten");
    EXPECT_TRUE(succeeds("umount " + stick));

    // Mounted again, a relative path resolves against the directory chosen.
    ASSERT_TRUE(succeeds("mount -o loop " + image + " " + stick));
    main.Edit2->setText("quelle");
    main.BitBtn5->click();
    EXPECT_EQ(test::readFile(bed.path("ziel/a.txt")), "vom Stick");
    EXPECT_TRUE(succeeds("umount " + stick));
}

}  // namespace
}  // namespace vu
