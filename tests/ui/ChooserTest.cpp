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
#include <filesystem>
#include <functional>

#include "WindowTestBed.h"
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

    // The chooser moves the process's current directory.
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
    // The current directory stays where the list opened it.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(tree / "Projekte"));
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
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(tree / "Projekte"));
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

}  // namespace
}  // namespace vu
