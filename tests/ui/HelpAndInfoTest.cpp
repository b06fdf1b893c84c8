/*
 * Drives the help from the request for a topic to the page on the screen, and the program
 * information dialog. A recording engine checks the order of calls alone; the fixture installs a
 * real engine for the main window, whose Button5 looks for the document in the data directory,
 * beside the program and in a shared folder. What was found is then read from the engine's shown
 * file and from the browser's fragment and scroll position. The information dialog is modal, so
 * its tests queue their actions before the click that opens it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QScrollBar>
#include <QTextBlock>
#include <cstring>
#include <filesystem>

#include "WindowTestBed.h"
#include "platform/CurrentDirectory.h"
#include "platform/qt/QtHelpEngine.h"
#include "ui/Help.h"
#include "ui/Info.h"
#include "ui/Suche.h"

namespace vu {
namespace {

using test::TempDir;

// Stands in for the real engine and writes down the calls as text in one list, so a test can
// compare the whole sequence. Asking for the help file changes nothing and is not recorded.
class RecordingHelp final : public IHelpEngine {
public:
    void setHelpFile(const std::string& path) override {
        file = path;
        calls.push_back("file " + path);
    }
    const std::string& helpFile() const override { return file; }
    bool showContents() override {
        calls.push_back("contents");
        return contentsWork;
    }
    void jumpToTopic(const std::string& topic) override { calls.push_back("topic " + topic); }

    // What showContents reports; false plays a help that cannot be opened.
    bool contentsWork = true;
    std::string file;
    std::vector<std::string> calls;
};

TEST(Help, JumpOnlyAfterTheContents) {
    for (const bool works : {true, false}) {
        RecordingHelp help;
        help.contentsWork = works;
        openHelpTopic(help, "/daten");
        std::vector<std::string> expected = {"file /daten/VU_Dadavizav.hlp", "contents"};
        if (works) expected.push_back("topic Datensicherung");
        // The complete list is compared, so an extra or repeated call fails as well. With contents
        // that do not open, it ends after two entries and no topic is asked for.
        EXPECT_EQ(help.calls, expected);
    }
}

// Taken from the source tree, so the tests do not depend on an installed copy.
std::string shippedHelp() { return std::string(VU_SOURCE_DIR) + "/ui/resources/VU_Dadavizav.hlp"; }

// Runs the main window with a real engine whose folders start out empty. A test decides where the
// document lies by calling putHelpInto before it presses Button5.
class HelpWithMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the window starts, so that its help button reaches this engine.
        setApplicationHelp(&help);
        main = &bed.start();
    }
    // The engine is a member of the fixture and is destroyed after this; without the reset the
    // application would keep a pointer to it.
    void TearDown() override { setApplicationHelp(nullptr); }
    void putHelpInto(const std::string& folder) {
        std::filesystem::copy_file(shippedHelp(), folder + "/VU_Dadavizav.hlp",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The topic the browser stands at; empty means the beginning of the page.
    QString fragment() { return help.viewer().browser()->source().fragment(); }

    test::WindowTestBed bed;
    TempDir besideProgram, shared;
    // Members are initialised in the order of their declaration, so the two folders must stay
    // above the engine that takes their paths.
    QtHelpEngine help{{besideProgram.path(), shared.path()}};
    TForm_Backup* main = nullptr;
};

TEST_F(HelpWithMainWindow, MissingEverywhere) {
    main->Button5->click();
    // helpFile is the path that was asked for, shownFile the one that was really loaded. With no
    // document anywhere the first is still set and the second stays empty.
    EXPECT_EQ(help.helpFile(), bed.tmp / "VU_Dadavizav.hlp");
    EXPECT_TRUE(help.shownFile().empty());
    EXPECT_TRUE(help.viewer().isVisible());
    EXPECT_TRUE(help.viewer().browser()->toPlainText().contains("Keine Hilfe verfügbar"));
    // The page names the places that were searched, here the shared folder as the last of them.
    EXPECT_TRUE(help.viewer().browser()->toPlainText().contains(QString::fromStdString(shared / "VU_Dadavizav.hlp")));
    EXPECT_TRUE(fragment().isEmpty());
    // The viewer's own words are all: the program shows no message.
    EXPECT_TRUE(bed.script.shownDialogs.empty());
}

TEST_F(HelpWithMainWindow, InTheDataDirectoryAlsoAfterTheChooserMoved) {
    putHelpInto(bed.tmp.path());
    putHelpInto(besideProgram.path());
    // The chooser changes the program's current directory. Both folders hold a document, so a path
    // taken relative to the current directory would load the wrong copy.
    Form_V_Suche->setDirectory(besideProgram.path());
    ASSERT_EQ(programCurrentDirectory(), besideProgram.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), bed.tmp / "VU_Dadavizav.hlp");
    EXPECT_EQ(fragment(), "Datensicherung");
    EXPECT_EQ(help.viewer().windowTitle(), "VU-Dadavizav - Hilfe");
    EXPECT_TRUE(bed.script.shownDialogs.empty());
    EXPECT_FALSE(main->JobsModified);
}

TEST_F(HelpWithMainWindow, AHelpFileOfTheOldSystemGivesWayToTheShippedDocument) {
    // The length of 10 is needed because the literal contains zero bytes; without it the string
    // would end after three bytes.
    test::writeFile(bed.tmp / "VU_Dadavizav.hlp", std::string("\x3F\x5F\x03\x00\x8C\x4F\x00\x00\xFF\xFF", 10) +
                                                      std::string(2000, '\x01'));
    putHelpInto(shared.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), shared / "VU_Dadavizav.hlp");
    EXPECT_EQ(fragment(), "Datensicherung");
    EXPECT_TRUE(help.viewer().browser()->toPlainText().contains("Datensicherung: worum es geht"));
    // With nothing else there, the viewer says it has no help.
    std::filesystem::remove(shared / "VU_Dadavizav.hlp");
    // The folders are searched again at this press, and the page shown before must give way to the
    // notice.
    main->Button5->click();
    EXPECT_TRUE(help.viewer().browser()->toPlainText().contains("Keine Hilfe verfügbar"));
    EXPECT_TRUE(bed.script.shownDialogs.empty());
}

TEST_F(HelpWithMainWindow, OnlyBesideTheProgramOrShared) {
    putHelpInto(shared.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), shared / "VU_Dadavizav.hlp");
    // Both places now hold the document, and the one beside the program comes first. The viewer is
    // already open, so this also shows that a new press does not stay with the file found earlier.
    putHelpInto(besideProgram.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), besideProgram / "VU_Dadavizav.hlp");
    EXPECT_EQ(fragment(), "Datensicherung");
}

TEST_F(HelpWithMainWindow, BackAndForward) {
    putHelpInto(bed.tmp.path());
    main->Button5->click();
    HelpViewer& viewer = help.viewer();
    // Changing the fragment of the current address keeps the document and moves within it, which
    // adds a step to the browser's history as a clicked link does.
    QUrl link = viewer.browser()->source();
    link.setFragment("Ersetzen");
    viewer.browser()->setSource(link);
    EXPECT_EQ(fragment(), "Ersetzen");
    ASSERT_TRUE(viewer.backButton()->isEnabled());
    viewer.backButton()->click();
    EXPECT_EQ(fragment(), "Datensicherung");
    ASSERT_TRUE(viewer.forwardButton()->isEnabled());
    viewer.forwardButton()->click();
    EXPECT_EQ(fragment(), "Ersetzen");
    viewer.contentsButton()->click();
    // The contents are the same document without a fragment.
    EXPECT_TRUE(fragment().isEmpty());
}

// Where the link to the topic lies in the shown page.
QPoint linkTo(QTextBrowser& browser, const QString& topic) {
    // Goes through the text fragments of the document until one carries the link. The point is in
    // viewport coordinates, as a mouse click on the viewport needs it.
    for (QTextBlock block = browser.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().anchorHref() != "#" + topic) continue;
            QTextCursor cursor(browser.document());
            // One character into the link, because a cursor at its first position would give a
            // point on the edge, where a click may miss it.
            cursor.setPosition(it.fragment().position() + 1);
            return browser.cursorRect(cursor).center();
        }
    }
    // The test is marked as failed but runs on, with the point (0, 0) as the result.
    ADD_FAILURE() << "no link to " << topic.toStdString();
    return {};
}

TEST_F(HelpWithMainWindow, ContentsALinkBackAndForwardShowTheTopic) {
    putHelpInto(bed.tmp.path());
    main->Button5->click();
    HelpViewer& viewer = help.viewer();
    QTextBrowser& browser = *viewer.browser();
    QScrollBar& scroll = *browser.verticalScrollBar();
    // Link points and scroll positions depend on the final size of the window, so nothing is
    // measured before it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.contentsButton()->click();
    EXPECT_TRUE(fragment().isEmpty());
    EXPECT_EQ(scroll.value(), 0);

    // The link as the user clicks it, in the list of contents.
    QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, linkTo(browser, "Ersetzen"));
    EXPECT_EQ(fragment(), "Ersetzen");
    const int atTopic = scroll.value();
    // Without this distance a topic near the top could leave the scroll position at or near 0, and
    // the comparisons below would prove little.
    ASSERT_GT(atTopic, browser.viewport()->height());  // well below the contents
    viewer.backButton()->click();
    EXPECT_TRUE(fragment().isEmpty());
    EXPECT_EQ(scroll.value(), 0);
    viewer.forwardButton()->click();
    EXPECT_EQ(fragment(), "Ersetzen");
    EXPECT_EQ(scroll.value(), atTopic);
    // The same by keys.
    QTest::keyClick(&browser, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(scroll.value(), 0);
    QTest::keyClick(&browser, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(scroll.value(), atTopic);

    // "Inhalt" from further down shows the beginning again.
    viewer.contentsButton()->click();
    EXPECT_TRUE(fragment().isEmpty());
    EXPECT_EQ(scroll.value(), 0);
}

TEST_F(HelpWithMainWindow, TheWindowOpensCentredAndClosesAsAHelpWindowDoes) {
    putHelpInto(bed.tmp.path());
    enum Gesture { CloseButton, Escape, CtrlW };
    // The same viewer is opened again in the later rounds, so a gesture that closed it for good
    // would show up as well.
    for (const Gesture gesture : {CloseButton, Escape, CtrlW}) {
        SCOPED_TRACE(gesture);
        main->Button5->click();
        HelpViewer& viewer = help.viewer();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        ASSERT_TRUE(viewer.isVisible());
        // The available area leaves out panels and docks.
        const QRect screen = viewer.screen()->availableGeometry();
        // Within what a frame adds around the window.
        EXPECT_LE((viewer.geometry().center() - screen.center()).manhattanLength(), 20);
        EXPECT_GT(viewer.geometry().left(), screen.left() + 40);
        EXPECT_TRUE(viewer.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(viewer.closeButton()->text(), "&Schließen");
        viewer.activateWindow();
        // Shortcuts work in the active window, so the keys below would be lost before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
        switch (gesture) {
        case CloseButton: viewer.closeButton()->click(); break;
        // The key goes to the browser inside the window, where a reader's focus lies, and must
        // still close the window around it.
        case Escape: QTest::keyClick(viewer.browser(), Qt::Key_Escape); break;
        case CtrlW: QTest::keyClick(viewer.browser(), Qt::Key_W, Qt::ControlModifier); break;
        }
        EXPECT_FALSE(viewer.isVisible());
        EXPECT_TRUE(main->isVisible());
    }
}

TEST(Help, InADirectoryNamedInAnotherCodePage) {
    // A data directory whose name is no UTF-8, which Qt's own files cannot reach.
    TempDir tmp;
    // The byte 0xFC does not occur in UTF-8. The escape ends before the "l", which is no
    // hexadecimal digit.
    const std::string folder = tmp / "Daten-M\xfcller";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(shippedHelp(), folder + "/VU_Dadavizav.hlp");
    // With no further folders given, the document can come from the data directory alone.
    QtHelpEngine help{{}};
    openHelpTopic(help, folder);
    EXPECT_EQ(help.shownFile(), folder + "/VU_Dadavizav.hlp");
    QTextBrowser& browser = *help.viewer().browser();
    EXPECT_TRUE(browser.toPlainText().contains("Datensicherung: worum es geht")) << browser.toPlainText().toStdString();
    EXPECT_EQ(browser.source().fragment(), "Datensicherung");
    EXPECT_GT(browser.verticalScrollBar()->value(), 0);
    // Going to the contents must keep the text, which Qt could not load again from this path by
    // itself.
    help.viewer().contentsButton()->click();
    EXPECT_TRUE(browser.toPlainText().contains("Datensicherung: worum es geht"));
    EXPECT_EQ(browser.verticalScrollBar()->value(), 0);
}

// The shipped document: every link of its own leads to an anchor, the
// program's topic among them, and the build put it beside the executable.
TEST(Help, ShippedDocument) {
    const std::string text = test::readFile(shippedHelp());
    const QString html = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QSet<QString> anchors;
    // All anchors are gathered before the first link is checked, because links in the contents
    // point forward. The delimiter "re" is needed since the pattern itself contains a parenthesis
    // followed by a quotation mark.
    for (const auto& m : QRegularExpression(R"re(<a name="([^"]+)")re").globalMatch(html)) anchors << m.captured(1);
    EXPECT_TRUE(anchors.contains("Datensicherung"));
    int links = 0;
    for (const auto& m : QRegularExpression(R"re(href="#([^"]+)")re").globalMatch(html)) {
        EXPECT_TRUE(anchors.contains(m.captured(1))) << m.captured(1).toStdString();
        ++links;
    }
    // Keeps the loop from passing with no link found, for instance after a change in how the links
    // are written.
    EXPECT_GE(links, 10);
    for (const char* word : {"Alle Ja", "cron", "systemd", "Archivbit", "VU_Dadavizavsprotokoll.txt", "Autostart",
                             "Sofort starten", "Backup STOPPEN", "Semikolon"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(word))) << word;
    EXPECT_EQ(test::readFile(std::string(VU_BINARY_DIR) + "/VU_Dadavizav.hlp"), text);
}

TEST(Info, DialogLooks) {
    TForm_Info info;
    EXPECT_EQ(info.windowTitle(), "Programminfo");
    EXPECT_EQ(info.size(), QSize(430, 300));
    // The frame offers no close button, so the dialog is left by its own button or by keys.
    EXPECT_FALSE(info.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(info.StaticText1->text(), "Programm VU-Dadavizav - Version 1.2a (Febr. 2003)");
    EXPECT_EQ(info.Button1->text(), "Schließen");
    EXPECT_EQ(info.Image1->geometry(), QRect(320, 48, 99, 99));
    EXPECT_TRUE(info.Image1->renderer()->isValid());
    // The package's version as CMake sets it, and the licence.
    const QString about = info.Memo2->toPlainText();
    EXPECT_TRUE(about.contains(QString::fromUtf8("Paketversion " VU_PROJECT_VERSION ". "))) << about.toStdString();
    EXPECT_TRUE(about.contains(QString::fromUtf8("GNU GPL, Version 3 oder später"))) << about.toStdString();
}

TEST(Info, ProgramInformationTwice) {
    test::WindowTestBed bed;
    TForm_Backup& main = bed.start();
    main.Edit1->setText("Geändert");
    // Copied after the edit, so the comparison at the end shows that the dialog neither drops nor
    // changes unsaved work.
    const std::vector<TBackupJob> before = main.Data.Jobs;
    for (int i = 0; i < 2; ++i) {
        bool shown = false;
        // The click on Button2 returns when the modal dialog is closed. The timer is set before it
        // and fires inside the dialog's own event loop; set afterwards, it would not be reached.
        QTimer::singleShot(0, [&] {
            shown = Form_Info->isVisible() && Form_Info->isModal();
            Form_Info->Button1->click();
        });
        main.Button2->click();
        EXPECT_TRUE(shown) << i;
        EXPECT_FALSE(Form_Info->isVisible());
    }
    EXPECT_TRUE(main.JobsModified);
    ASSERT_EQ(main.Data.Jobs.size(), before.size());
    // Compares the raw records, bytes behind the texts included. The sizes were asserted first, so
    // both ranges are long enough.
    EXPECT_EQ(std::memcmp(main.Data.Jobs.data(), before.data(), before.size() * sizeof(TBackupJob)), 0);
}

TEST(Info, TheFocusStartsOnTheButtonEachTime) {
    test::WindowTestBed bed;
    TForm_Backup& main = bed.start();
    // First: Tab to the text below, and Enter closes by the default button.
    // Then: the focus is on "Schließen" again, and Space closes.
    const struct {
        // Key_unknown stands for no key at all: the second opening expects the focus where the
        // dialog put it, although the first one left it on the memo.
        Qt::Key move;
        QWidget* focusAfter;
        Qt::Key closeBy;
    } opens[] = {{Qt::Key_Tab, Form_Info->Memo1, Qt::Key_Return}, {Qt::Key_unknown, Form_Info->Button1, Qt::Key_Space}};
    for (const auto& open : opens) {
        SCOPED_TRACE(open.closeBy);
        QWidget* focusAtStart = nullptr;
        QWidget* focusAfter = nullptr;
        bool closedByKey = false;
        QTimer::singleShot(0, [&] {
            // A dialog that does not become active is closed here, so the click below returns and
            // the expectations fail instead of the test hanging.
            if (!QTest::qWaitForWindowActive(Form_Info)) return Form_Info->reject();
            focusAtStart = Form_Info->focusWidget();
            if (open.move != Qt::Key_unknown) QTest::keyClick(QApplication::focusWidget(), open.move);
            focusAfter = Form_Info->focusWidget();
            QTest::keyClick(QApplication::focusWidget(), open.closeBy);
            // Noted before the fallback below, which would otherwise hide a key that did not close
            // the dialog.
            closedByKey = !Form_Info->isVisible();
            if (!closedByKey) Form_Info->reject();
        });
        main.Button2->click();
        EXPECT_EQ(focusAtStart, Form_Info->Button1);
        EXPECT_EQ(focusAfter, open.focusAfter);
        EXPECT_TRUE(closedByKey);
    }
}

}  // namespace
}  // namespace vu
