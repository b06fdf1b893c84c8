/*
 * Drives the autostart countdown tick by tick, with no real seconds passing, and checks which path
 * it ends on: running the backup and closing the main window, or bringing that window back. The
 * first test calls countdownTick with a recording host and a real dialog, so the exact order of
 * host calls can be compared. The later ones start the program's own windows over temporary
 * directories and call the timer's handler directly, then look at copied files, the protocol and
 * recorded dialogs. Both kinds share the global Countdown, which starts at 11 and drops by one per
 * tick.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "WindowTestBed.h"
#include "support/TestJobs.h"
#include "ui/Autostart.h"
#include "ui/Backup.h"
#include "ui/Controls.h"

namespace vu {
namespace {

using test::TempDir;
using test::WindowTestBed;

// The main window as the countdown sees it, with Start's part in it: showing
// the window sets Countdown to 11 and arms the timer again.
class FakeHost final : public CountdownHost {
public:
    // Records the call just when the window was visible, so the expected paths hold a single
    // "hide" even if later ticks ask for it again.
    void hideMainWindow() override {
        if (mainVisible) events.push_back("hide");
        mainVisible = false;
    }
    // Turning the timer on here matters: it forces the code under test to switch it off once more
    // after showing the window, or the countdown would begin again from 11.
    void showMainWindow() override {
        events.push_back("show");
        mainVisible = true;
        Countdown = 11;
        timerOn = true;
    }
    void switchTimerOff() override {
        events.push_back("timer off");
        timerOn = false;
    }
    // A false result stands for a run that ended with an error, which must lead to "show" instead
    // of "close".
    bool clickRunButton() override {
        events.push_back("run");
        return !runFails;
    }
    void closeMainWindow() override {
        events.push_back("close");
        mainVisible = false;
    }

    std::vector<std::string> events;
    bool mainVisible = true;
    bool timerOn = true;
    bool runFails = false;
};

// Each case ticks a while, presses its buttons or keys, then ticks until the timer is off. For
// "Sofort starten at 7", four ticks bring 11 down to 7, the click itself changes nothing visible,
// and the fifth tick runs the backup, so ticksTaken is 5. When both buttons are pressed before
// that tick, the last one pressed decides.
TEST(Countdown, CourseOfEvents) {
    const std::vector<std::string> runPath = {"hide", "timer off", "run", "close"};
    // The first "timer off" ends the count, the second undoes the timer restart that came with
    // "show".
    const std::vector<std::string> stopPath = {"hide", "timer off", "show", "timer off"};
    const struct {
        const char* name;
        int ticksBefore;                  // ticks before the keys or buttons
        std::vector<std::string> actions; // "start", "stop", "enter", "escape"
        bool runFails;
        std::vector<std::string> events;
        // Tells the endings apart: 0 when the count ran out by itself, -1 when a start was
        // requested early, 11 when the main window was shown again.
        int countdownAfter;
        int ticksTaken;                   // ticks the timer delivered in all
    } cases[] = {
        {"natural end", 0, {}, false, runPath, 0, 11},
        {"Sofort starten at 7", 4, {"start"}, false, runPath, -1, 5},
        {"Backup STOPPEN at 7", 4, {"stop"}, false, stopPath, 11, 5},
        {"start, then stop", 4, {"start", "stop"}, false, stopPath, 11, 5},
        {"stop, then start", 4, {"stop", "start"}, false, runPath, -1, 5},
        {"Enter", 2, {"enter"}, false, runPath, -1, 3},
        {"Escape", 2, {"escape"}, false, stopPath, 11, 3},
        {"run ends with an error", 0, {}, true, {"hide", "timer off", "run", "show", "timer off"}, 11, 11},
        {"immediate run ends with an error", 1, {"start"}, true, {"hide", "timer off", "run", "show", "timer off"},
         11, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TForm_Autostart dialog;
        FakeHost host;
        host.runFails = c.runFails;
        // The count is global and the previous case leaves it at 0, -1 or 11, so each case has to
        // set it anew.
        Countdown = 11;
        int ticks = 0;
        std::vector<QString> labels;
        // Acts as the timer: once the host has switched it off no tick is delivered or counted,
        // which makes ticks comparable with ticksTaken.
        auto tick = [&] {
            if (!host.timerOn) return;
            countdownTick(host, dialog);
            ++ticks;
            labels.push_back(dialog.Label1->text());
        };
        for (int i = 0; i < c.ticksBefore; ++i) tick();
        if (c.ticksBefore > 0) {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_FALSE(host.mainVisible);
            EXPECT_EQ(dialog.Label1->text(), QString::number(11 - c.ticksBefore) + " sek");
        }
        for (const std::string& action : c.actions) {
            if (action == "start") dialog.BitBtn1->click();
            if (action == "stop") dialog.BitBtn2->click();
            // Keys are sent to the dialog itself, not to a button; Enter must take the same path
            // as BitBtn1 and Escape the same as BitBtn2.
            if (action == "enter") QTest::keyClick(&dialog, Qt::Key_Return);
            if (action == "escape") QTest::keyClick(&dialog, Qt::Key_Escape);
            // Nothing happens until the next tick, and the dialog stays.
            EXPECT_TRUE(dialog.isVisible()) << action;
        }
        // Twenty is more than the 11 ticks of the longest case, so a timer left on would show up
        // as extra ticks or events.
        for (int i = 0; i < 20; ++i) tick();
        EXPECT_EQ(host.events, c.events);
        EXPECT_EQ(Countdown, c.countdownAfter);
        EXPECT_EQ(ticks, c.ticksTaken);
        EXPECT_FALSE(host.timerOn);
        EXPECT_FALSE(dialog.isVisible());
        // An undisturbed count has to show 11 labels, from "10 sek" down to "0 sek"; the tick that
        // starts the run still updates the label.
        if (c.actions.empty() && !c.runFails) {
            std::vector<QString> expected;
            for (int n = 10; n >= 0; --n) expected.push_back(QString::number(n) + " sek");
            EXPECT_EQ(labels, expected);
        }
    }
}

TEST(Countdown, DialogLooks) {
    TForm_Autostart dialog;
    EXPECT_EQ(dialog.windowTitle(), "Backup-Autostart");
    EXPECT_EQ(dialog.size(), QSize(297, 118));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog.StaticText1->text(), "BACKUP startet automatisch in:");
    EXPECT_EQ(dialog.BitBtn1->text(), "Sofort starten");
    EXPECT_EQ(dialog.BitBtn1->toolTip(), "Backup sofort ausführen");
    EXPECT_TRUE(dialog.BitBtn1->isDefault());
    EXPECT_EQ(dialog.BitBtn2->text(), "Backup STOPPEN");
    EXPECT_EQ(dialog.BitBtn2->toolTip(), "Automatische Ausführung stoppen");
    EXPECT_EQ(dialog.StaticText1->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(dialog.Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
    // The window manager's close does not end the countdown's dialog.
    dialog.show();
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    // Closing was refused, so hiding is what takes the dialog off the screen.
    dialog.hide();
}

// The countdown with the program's own windows over a data directory.
class CountdownWithWindows : public ::testing::Test {
protected:
    // One file lies at the top and one in a subdirectory, so a finished run can be told to have
    // gone through the whole tree. The job is active by makeTestJob's default.
    void SetUp() override {
        std::filesystem::create_directories(source.path() + "/tief");
        test::writeFile(source / "a.txt", "eins");
        test::writeFile(source / "tief/b.txt", "zwei");
        bed.writeJobs({test::makeTestJob("Gespeichert", source.path(), target.path())});
    }
    TForm_Backup& main() { return bed.main(); }
    // Tests call this before bed.start(), so that the windows come up with these two values; the
    // other settings keep their defaults.
    void writeSettings(bool autoStart, bool writeProtocol) {
        TProgramSettings settings = test::defaultSettings();
        settings.AutoStart = autoStart;
        settings.WriteProtocol = writeProtocol;
        bed.writeSettings(settings);
    }
    // Calls the handler directly up to n times and stops early when the timer goes inactive, as a
    // real timer would deliver nothing more.
    void tick(int n) {
        for (int i = 0; i < n && main().Timer1->isActive(); ++i) main().Timer1Timer();
    }

    WindowTestBed bed;
    TempDir source, target;
};

TEST_F(CountdownWithWindows, StopBringsTheSavedStateBack) {
    writeSettings(true, false);
    bed.start();
    ASSERT_TRUE(main().Timer1->isActive());
    EXPECT_EQ(Countdown, 11);
    // An edit that is not saved is lost with the stop.
    main().Edit1->setText("Geändert");
    ASSERT_TRUE(main().JobsModified);

    // Four ticks take the count from 11 to 7. The stop clicked afterwards is carried out by the
    // fifth tick, hence the tick(1) below.
    tick(4);
    EXPECT_FALSE(main().isVisible());
    EXPECT_TRUE(Form_Autostart->isVisible());
    EXPECT_EQ(Form_Autostart->Label1->text(), "7 sek");
    Form_Autostart->BitBtn2->click();
    tick(1);

    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(Form_Autostart->isVisible());
    EXPECT_FALSE(main().Timer1->isActive());
    EXPECT_EQ(Countdown, 11);
    EXPECT_EQ(main().Edit1->text(), "Gespeichert");
    EXPECT_FALSE(main().JobsModified);
    EXPECT_FALSE(test::pathExists(target / "a.txt"));

    // A run from the button afterwards leaves the program open.
    main().BitBtn5->click();
    EXPECT_TRUE(test::pathExists(target / "tief/b.txt"));
    EXPECT_TRUE(main().isVisible());
    EXPECT_TRUE(bed.script.shownDialogs.empty());
}

TEST_F(CountdownWithWindows, RunPathRunsTheTickedJobsAndClosesTheMainWindow) {
    writeSettings(true, true);
    bed.start();
    // Ten ticks leave the count at 1 with nothing copied yet; the eleventh reaches 0 and performs
    // the whole run before it returns.
    tick(10);
    EXPECT_EQ(Form_Autostart->Label1->text(), "1 sek");
    EXPECT_FALSE(test::pathExists(target / "a.txt"));
    tick(1);
    EXPECT_EQ(test::readFile(target / "a.txt"), "eins");
    EXPECT_EQ(test::readFile(target / "tief/b.txt"), "zwei");
    EXPECT_FALSE(main().isVisible());
    EXPECT_FALSE(Form_Autostart->isVisible());
    EXPECT_FALSE(main().Timer1->isActive());
    // The progress window closed after the pause of the run's last lines.
    EXPECT_EQ(bed.clock.waits.back().duration, std::chrono::milliseconds(3000));
    const std::string protocol = test::readFile(bed.tmp / "VU_Dadavizavsprotokoll.txt");
    EXPECT_NE(protocol.find(" *Revivudez: Gespeichert"), std::string::npos);
}

// What keeps the run from starting: the protocol cannot be opened, its name
// taken by a directory; or another run holds the data directory, with the
// protocol off.
enum class RunStopper { ProtocolIsADirectory, DataDirectoryHeld };

// Runs the same test once for each stopper: both must end in the same error text and the same
// restored main window, with no file copied.
class CountdownRunError : public CountdownWithWindows, public ::testing::WithParamInterface<RunStopper> {};

TEST_P(CountdownRunError, RunThatEndsWithAnErrorBringsTheMainWindowBack) {
    const bool heldElsewhere = GetParam() == RunStopper::DataDirectoryHeld;
    // The protocol is on just where opening it is meant to fail; with it off, the held directory
    // is the one obstacle left.
    writeSettings(true, !heldElsewhere);
    // Declared at test scope so that the lock is still held when the tick below tries to run.
    std::unique_ptr<IDirectoryLock> otherRun;
    if (heldElsewhere) otherRun = bed.posix.lockDirectory(bed.tmp.path());
    else std::filesystem::create_directory(bed.tmp / "VU_Dadavizavsprotokoll.txt");
    bed.start();
    tick(4);
    Form_Autostart->BitBtn1->click();
    tick(1);
    ASSERT_EQ(bed.script.shownDialogs.size(), 1u);
    EXPECT_EQ(bed.script.shownDialogs[0].topic, DialogTopic::ErrorReport);
    EXPECT_EQ(bed.script.shownDialogs[0].text, "Dateizugriff verweigert.");
    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(main().Timer1->isActive());
    EXPECT_FALSE(Form_Autostart->isVisible());
    EXPECT_EQ(Countdown, 11);
    EXPECT_FALSE(test::pathExists(target / "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(Stoppers, CountdownRunError,
                         ::testing::Values(RunStopper::ProtocolIsADirectory, RunStopper::DataDirectoryHeld),
                         [](const ::testing::TestParamInfo<RunStopper>& info) {
                             // Gives each instance a readable name in place of its index; the test
                             // framework accepts just letters, digits and underscores here, and
                             // the names must differ.
                             return info.param == RunStopper::DataDirectoryHeld ? "DataDirectoryHeld"
                                                                                : "ProtocolIsADirectory";
                         });

// The count reads 11 with autostart on as well, so the inactive timer is what shows that no
// countdown is under way.
TEST_F(CountdownWithWindows, NoAutostartNoCountdown) {
    writeSettings(false, false);
    bed.start();
    EXPECT_FALSE(main().Timer1->isActive());
    EXPECT_EQ(Countdown, 11);
}

}  // namespace
}  // namespace vu
