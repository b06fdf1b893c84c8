#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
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
        EXPECT_EQ(help.calls, expected);
    }
}

std::string shippedHelp() { return std::string(VU_SOURCE_DIR) + "/ui/resources/VU_Dadavizav.hlp"; }

class HelpWithMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setApplicationHelp(&help);
        main = &bed.start();
    }
    void TearDown() override { setApplicationHelp(nullptr); }
    void putHelpInto(const std::string& folder) {
        std::filesystem::copy_file(shippedHelp(), folder + "/VU_Dadavizav.hlp",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    QString fragment() { return help.viewer().browser()->source().fragment(); }

    test::WindowTestBed bed;
    TempDir besideProgram, shared;
    QtHelpEngine help{{besideProgram.path(), shared.path()}};
    TForm_Backup* main = nullptr;
};

TEST_F(HelpWithMainWindow, MissingEverywhere) {
    main->Button5->click();
    EXPECT_EQ(help.helpFile(), bed.tmp / "VU_Dadavizav.hlp");
    EXPECT_TRUE(help.shownFile().empty());
    EXPECT_TRUE(help.viewer().isVisible());
    EXPECT_TRUE(help.viewer().browser()->toPlainText().contains("Keine Hilfe verfügbar"));
    EXPECT_TRUE(help.viewer().browser()->toPlainText().contains(QString::fromStdString(shared / "VU_Dadavizav.hlp")));
    EXPECT_TRUE(fragment().isEmpty());
    // The viewer's own words are all: the program shows no message.
    EXPECT_TRUE(bed.script.shownDialogs.empty());
}

TEST_F(HelpWithMainWindow, InTheDataDirectoryAlsoAfterTheChooserMoved) {
    putHelpInto(bed.tmp.path());
    putHelpInto(besideProgram.path());
    Form_V_Suche->setDirectory(besideProgram.path());
    ASSERT_EQ(programCurrentDirectory(), besideProgram.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), bed.tmp / "VU_Dadavizav.hlp");
    EXPECT_EQ(fragment(), "Datensicherung");
    EXPECT_EQ(help.viewer().windowTitle(), "VU-Dadavizav - Hilfe");
    EXPECT_TRUE(bed.script.shownDialogs.empty());
    EXPECT_FALSE(main->JobsModified);
}

TEST_F(HelpWithMainWindow, OnlyBesideTheProgramOrShared) {
    putHelpInto(shared.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), shared / "VU_Dadavizav.hlp");
    putHelpInto(besideProgram.path());
    main->Button5->click();
    EXPECT_EQ(help.shownFile(), besideProgram / "VU_Dadavizav.hlp");
    EXPECT_EQ(fragment(), "Datensicherung");
}

TEST_F(HelpWithMainWindow, BackAndForward) {
    putHelpInto(bed.tmp.path());
    main->Button5->click();
    HelpViewer& viewer = help.viewer();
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
    EXPECT_TRUE(fragment().isEmpty());
}

// The shipped document: every link of its own leads to an anchor, the
// program's topic among them, and the build put it beside the executable.
TEST(Help, ShippedDocument) {
    const std::string text = test::readFile(shippedHelp());
    const QString html = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QSet<QString> anchors;
    for (const auto& m : QRegularExpression(R"re(<a name="([^"]+)")re").globalMatch(html)) anchors << m.captured(1);
    EXPECT_TRUE(anchors.contains("Datensicherung"));
    int links = 0;
    for (const auto& m : QRegularExpression(R"re(href="#([^"]+)")re").globalMatch(html)) {
        EXPECT_TRUE(anchors.contains(m.captured(1))) << m.captured(1).toStdString();
        ++links;
    }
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
    EXPECT_FALSE(info.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(info.StaticText1->text(), "Programm VU-Dadavizav - Version 1.2a (Febr. 2003)");
    EXPECT_EQ(info.Button1->text(), "Schließen");
    EXPECT_EQ(info.Image1->geometry(), QRect(320, 48, 99, 99));
    EXPECT_TRUE(info.Image1->renderer()->isValid());
}

TEST(Info, ProgramInformationTwice) {
    test::WindowTestBed bed;
    TForm_Backup& main = bed.start();
    main.Edit1->setText("Geändert");
    const std::vector<TBackupJob> before = main.Data.Jobs;
    for (int i = 0; i < 2; ++i) {
        bool shown = false;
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
    EXPECT_EQ(std::memcmp(main.Data.Jobs.data(), before.data(), before.size() * sizeof(TBackupJob)), 0);
}

}  // namespace
}  // namespace vu
