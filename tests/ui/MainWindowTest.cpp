// The main window driven as a user drives it: start-up, editing, the job
// list, saving and quitting.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "WindowTestBed.h"
#include "ui/Autostart.h"
#include "support/TestJobs.h"

namespace vu::test {
namespace {

// The six bytes the settings take in their file, for comparison with what was stored.
std::string settingsBytes(const TProgramSettings& s) { return std::string(reinterpret_cast<const char*>(&s), 6); }

TEST(MainWindow, FirstStartInAnEmptyDirectory) {
    WindowTestBed bed;
    TForm_Backup& w = bed.start();

    // The length is given because the literal begins with a zero byte and would otherwise become
    // an empty string.
    EXPECT_EQ(readFile(bed.path(kSettingsFileName)), std::string("\x00\x01\xF4\x01\x00\x00", 6));
    // The job file is created empty: the new job listed below exists in the window alone until it
    // is saved.
    EXPECT_EQ(readFile(bed.path(kJobFileName)), "");
    EXPECT_EQ(w.DataDir, bed.tmp.path());
    EXPECT_EQ(bed.listNames(), std::vector<std::string>{"Neue Revivudez"});
    EXPECT_EQ(bed.listTicks(), std::vector<bool>{false});
    EXPECT_EQ(w.CheckListBox1->selectedIndex(), 0);
    EXPECT_EQ(w.Edit1->text(), "Neue Revivudez");
    EXPECT_EQ(w.Edit2->text(), "/quelle");
    EXPECT_EQ(w.Edit7->text(), "*.*;");
    EXPECT_EQ(w.Edit3->text(), "/ziel");
    EXPECT_EQ(w.RadioGroup1->itemIndex(), 1);
    EXPECT_EQ(w.RadioGroup2->itemIndex(), 1);
    EXPECT_FALSE(w.CheckBox1->isChecked());
    EXPECT_FALSE(w.CheckBox2->isChecked());
    EXPECT_FALSE(w.CheckBox3->isChecked());
    EXPECT_TRUE(w.CheckBox4->isChecked());
    EXPECT_FALSE(w.CheckBox5->isChecked());
    EXPECT_EQ(w.Edit6->text(), "500");
    EXPECT_FALSE(w.Timer1->isActive());
    EXPECT_FALSE(w.JobsModified);
    // Showing the new job stored its values back: nothing differs from a new job.
    EXPECT_EQ(w.Data.Jobs[0].ClearArchiveBit, 0);
    EXPECT_EQ(w.Data.Jobs[0].Selection, selArchiveBit);

    QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
    // The new job does not count as a change, so quitting asks nothing, and the job file stays
    // empty.
    EXPECT_TRUE(bed.script.shownDialogs.empty());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(readFile(bed.path(kJobFileName)), "");
}

TEST(MainWindow, ControlsLieInsideTheWindowAndDoNotOverlap) {
    WindowTestBed bed;
    TForm_Backup& w = bed.start();
    const QRect client = w.centralWidget()->rect();
    std::vector<QWidget*> controls;
    // Bevel1 is left out, so controls may lie over it.
    for (QWidget* child : w.centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child != w.Bevel1) controls.push_back(child);
    // A lower bound, so that the checks below cannot pass on an empty or half-built window.
    ASSERT_GE(controls.size(), 30u) << controls.size();
    for (QWidget* a : controls) {
        EXPECT_TRUE(client.contains(a->geometry())) << a->metaObject()->className();
        // Texts fit their controls in the window's fonts.
        if (auto* label = qobject_cast<QLabel*>(a); label && !label->text().isEmpty()) {
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
        }
        if (auto* button = qobject_cast<QAbstractButton*>(a)) {
            // Up to 8 pixels of the button's padding may be missing: a hint of 100 passes at a
            // width of 92.
            EXPECT_LE(button->sizeHint().width(), button->width() + 8) << button->text().toStdString();
        }
        for (QWidget* b : controls) {
            // Comparing the addresses picks a pair once and leaves out a control with itself.
            if (a < b) {
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->metaObject()->className() << " " << b->metaObject()->className();
            }
        }
    }
    EXPECT_EQ(w.Edit1->toolTip(), "Ausgewählte Backup-Aktion");
    EXPECT_EQ(w.BitBtn5->text(), "     &Ausführen");
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(MainWindow, QuittingAfterAnEditAsksWhetherToSave) {
    // Closing the question counts as "No": nothing is stored and the window goes. The last case
    // answers "Yes" but lets the write fail, which differs from "No" in that the window stays.
    const struct {
        DialogResult answer;
        bool saveFails;
        bool saved;
    } cases[] = {{DialogResult::No, false, false},
                 {DialogResult::Yes, false, true},
                 {DialogResult::Closed, false, false},
                 {DialogResult::Yes, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        WindowTestBed bed;
        TForm_Backup& w = bed.start();
        // A shown text has its cursor at position 0, so without this step the X would land before
        // the name.
        w.Edit1->end(false);  // typed behind the name
        QTest::keyClicks(w.Edit1, "X");
        EXPECT_TRUE(w.JobsModified);
        EXPECT_EQ(bed.listNames(), std::vector<std::string>{"Neue RevivudezX"});

        // Answers are queued before the click, because the dialogs are answered while the click is
        // being handled.
        bed.script.answer(c.answer);
        // Makes the first creation of a file for writing fail with error 5, which the program
        // reports as "Dateizugriff verweigert."
        if (c.saveFails) bed.fs.failAt(FsOp::CreateForWriting, 1, 5);
        QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
        std::vector<std::string> expected{"Änderungen speichern ?"};
        if (c.saved) expected.push_back("Revivudezsfile gespeichert !");
        if (c.saveFails) expected.push_back("Dateizugriff verweigert.");
        EXPECT_EQ(bed.dialogTexts(), expected);
        EXPECT_EQ(bed.script.shownDialogs[0].type, DialogType::Confirmation);
        EXPECT_EQ(bed.script.shownDialogs[0].buttons, unsigned{mbYes | mbNo});
        // A save that fails stops the quitting: nothing unsaved is lost.
        EXPECT_EQ(w.isVisible(), c.saveFails);
        EXPECT_EQ(w.JobsModified, c.saveFails);
        // Read back from the file rather than from the window. The first start left the file
        // empty, so without a save there are 0 jobs.
        const std::vector<TBackupJob> stored = bed.storedJobs();
        ASSERT_EQ(stored.size(), c.saved ? 1u : 0u);
        if (c.saved) {
            EXPECT_EQ(stored[0].Name.str(), "Neue RevivudezX");
        }
    }
}

TEST(MainWindow, SavingWithoutAChangeRewritesTheSameBytes) {
    WindowTestBed bed;
    TBackupJob a = makeTestJob("A", "/a", "/b");
    a.Active = 2;  // odd bytes stay as they are
    // Position 30 lies far behind the one-letter name, so this byte is not visible in the window
    // but must survive loading and saving.
    a.Name.chars[30] = 'z';
    bed.writeJobs({a, makeTestJob("B", "/c", "/d", false)});
    TProgramSettings settings = defaultSettings();
    // A byte that should pass through unchanged; a save that built the settings anew would lose
    // it.
    settings.Reserved = 0x7F;
    bed.writeSettings(settings);
    // Kept as the file's bytes before the start, so the comparison covers the parts no control
    // shows.
    const std::string jobs = readFile(bed.path(kJobFileName));

    TForm_Backup& w = bed.start();
    // An Active byte of 2 counts as ticked, and showing it so must not turn it into 1.
    EXPECT_EQ(bed.listTicks(), (std::vector<bool>{true, false}));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>{"Revivudezsfile gespeichert !"});
    EXPECT_EQ(bed.script.shownDialogs[0].type, DialogType::Information);
    EXPECT_EQ(readFile(bed.path(kJobFileName)), jobs);
    // The same button stores the settings along with the jobs.
    EXPECT_EQ(readFile(bed.path(kSettingsFileName)), settingsBytes(settings));
    EXPECT_FALSE(w.JobsModified);
}

TEST(MainWindow, AutoStartArmsTheCountdown) {
    WindowTestBed bed;
    TProgramSettings settings = defaultSettings();
    settings.AutoStart = 1;
    bed.writeSettings(settings);
    // Any value other than 11 will do: it shows that the start sets the countdown and does not go
    // on with what was left there.
    Countdown = 3;
    TForm_Backup& w = bed.start();
    EXPECT_TRUE(w.CheckBox5->isChecked());
    EXPECT_TRUE(w.Timer1->isActive());
    EXPECT_EQ(w.Timer1->interval(), 1000);
    EXPECT_EQ(Countdown, 11);
    EXPECT_FALSE(w.JobsModified);
    // Stopped by hand so that the countdown does not run on while the window is taken down.
    w.Timer1->stop();
}

TEST(MainWindow, ShowingTheWindowAgainReloadsTheFiles) {
    WindowTestBed bed;
    bed.writeJobs({makeTestJob("A", "/a", "/b"), makeTestJob("B", "/c", "/d")});
    TForm_Backup& w = bed.start();
    bed.clickLine(1);
    EXPECT_EQ(w.Edit1->text(), "B");
    w.Edit1->end(false);  // typed behind the name
    QTest::keyClicks(w.Edit1, "Y");
    // Showing the window runs the start again. The typed Y is dropped without a question, the
    // first line is selected although the second was, and the change mark is cleared.
    w.hide();
    w.show();
    EXPECT_EQ(bed.listNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(w.CheckListBox1->selectedIndex(), 0);
    EXPECT_EQ(w.Edit1->text(), "A");
    EXPECT_FALSE(w.JobsModified);
}

TEST(MainWindow, DeletingAJob) {
    // The selection goes to the line before the deleted one, but not above the first: 2 becomes 1,
    // 1 becomes 0, and 0 stays 0. The last job of a list cannot be deleted.
    const struct {
        int jobs;
        int selected;
        std::vector<std::string> after;
        int selectedAfter;
        bool refused;
    } cases[] = {
        {3, 0, {"B", "C"}, 0, false},
        {3, 1, {"A", "C"}, 0, false},  // the line before, not the job that moved up
        {3, 2, {"A", "B"}, 1, false},
        {1, 0, {"A"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jobs) + "/" + std::to_string(c.selected));
        WindowTestBed bed;
        const char* names[] = {"A", "B", "C"};
        std::vector<TBackupJob> jobs;
        for (int i = 0; i < c.jobs; ++i) jobs.push_back(makeTestJob(names[i], "/s", "/t", i == 1));
        bed.writeJobs(jobs);
        TForm_Backup& w = bed.start();
        bed.clickLine(c.selected);
        QTest::mouseClick(w.Button3, Qt::LeftButton);

        EXPECT_EQ(bed.listNames(), c.after);
        EXPECT_EQ(w.CheckListBox1->selectedIndex(), c.selectedAfter);
        EXPECT_EQ(w.Edit1->text().toStdString(), c.after[c.selectedAfter]);
        // Asserted because the loop below indexes the jobs and the ticks up to this count.
        ASSERT_EQ(w.Data.JobCount, c.after.size());
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(w.Data.Jobs[i].Name.str(), c.after[i]);
            EXPECT_EQ(bed.listTicks()[i], c.after[i] == "B");  // the tick goes with its job
        }
        EXPECT_EQ(bed.dialogTexts(), c.refused ? std::vector<std::string>{"Sorry, die Liste darf nicht leer sein!"}
                                               : std::vector<std::string>{});
        // Deleting leaves the change mark as it was.
        EXPECT_FALSE(w.JobsModified);
    }
}

TEST(MainWindow, MovingAJobWithTheRightButton) {
    enum Gesture { RightClick, ShiftRightClick, RightDoubleClick, LeftClick, MiddleClick, ShiftLeftClick };
    const struct {
        int jobs;
        int selected;
        int pointerOn;  // the line under the pointer does not matter
        Gesture gesture;
        std::string after;
        int selectedAfter;
    } cases[] = {
        {4, 2, 0, RightClick, "ACBD", 1},
        {4, 0, 3, RightClick, "ABCD", 0},        // already at the top
        {4, 1, 3, ShiftRightClick, "ACBD", 2},
        {4, 3, 0, ShiftRightClick, "ABCD", 3},   // already at the end
        {4, 3, 3, RightDoubleClick, "ADBC", 1},  // two presses, two places
        {4, 2, 2, MiddleClick, "ABCD", 2},
        {1, 0, 0, RightClick, "A", 0},
        {4, 1, 3, LeftClick, "ABCD", 3},         // the left button selects, and nothing moves
        {4, 1, 2, ShiftLeftClick, "ABCD", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.selected) + " gesture " + std::to_string(c.gesture));
        WindowTestBed bed;
        std::vector<TBackupJob> jobs;
        for (int i = 0; i < c.jobs; ++i) jobs.push_back(makeTestJob(std::string(1, char('A' + i)), "/s", "/t", i == 0));
        bed.writeJobs(jobs);
        TForm_Backup& w = bed.start();
        // Selected without the mouse, so the selected line and the line under the pointer can
        // differ.
        w.CheckListBox1->setCurrentRow(c.selected);
        switch (c.gesture) {
        case RightClick: bed.clickLine(c.pointerOn, Qt::RightButton); break;
        case ShiftRightClick: bed.clickLine(c.pointerOn, Qt::RightButton, Qt::ShiftModifier); break;
        case RightDoubleClick: bed.doubleClickLine(c.pointerOn, Qt::RightButton); break;
        case LeftClick: bed.clickLine(c.pointerOn, Qt::LeftButton); break;
        case MiddleClick: bed.clickLine(c.pointerOn, Qt::MiddleButton); break;
        case ShiftLeftClick: bed.clickLine(c.pointerOn, Qt::LeftButton, Qt::ShiftModifier); break;
        }
        // The names on the screen and the names in the records are collected separately, since a
        // move has to change both in the same way.
        std::string shown, stored;
        for (const std::string& name : bed.listNames()) shown += name;
        for (std::size_t i = 0; i < w.Data.JobCount; ++i) stored += w.Data.Jobs[i].Name.str();
        EXPECT_EQ(shown, c.after);
        EXPECT_EQ(stored, c.after);
        EXPECT_EQ(w.CheckListBox1->selectedIndex(), c.selectedAfter);
        EXPECT_EQ(w.Edit1->text().toStdString(), c.after.substr(c.selectedAfter, 1));
        // A alone is active, so the tick in the list and the Active byte of the record are both
        // checked against the name that now stands at that place.
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(bed.listTicks()[i], c.after[i] == 'A');
            EXPECT_EQ(w.Data.Jobs[i].Active != 0, c.after[i] == 'A');
        }
        EXPECT_FALSE(w.JobsModified);
    }
}

TEST(MainWindow, TickingALine) {
    WindowTestBed bed;
    bed.writeJobs({makeTestJob("A", "/s", "/t", false), makeTestJob("B", "/s", "/t", false)});
    TForm_Backup& w = bed.start();

    // The tick box of a line that is not selected selects it first, then ticks it.
    bed.clickTickBox(1);
    EXPECT_EQ(w.CheckListBox1->selectedIndex(), 1);
    EXPECT_EQ(w.Edit1->text(), "B");
    EXPECT_EQ(bed.listTicks(), (std::vector<bool>{false, true}));
    EXPECT_EQ(w.Data.Jobs[1].Active, 1);
    EXPECT_EQ(w.Data.Jobs[0].Active, 0);
    // Ticking marks a change, unlike moving or deleting a job.
    EXPECT_TRUE(w.JobsModified);

    // The space bar toggles the selected line.
    w.CheckListBox1->setFocus();
    QTest::keyClick(w.CheckListBox1, Qt::Key_Space);
    EXPECT_EQ(bed.listTicks(), (std::vector<bool>{false, false}));
    EXPECT_EQ(w.Data.Jobs[1].Active, 0);

    // Renaming keeps the tick; selecting by keys shows the other job.
    QTest::keyClick(w.CheckListBox1, Qt::Key_Space);
    w.Edit1->end(false);  // typed behind the name
    QTest::keyClicks(w.Edit1, "2");
    EXPECT_EQ(bed.listNames(), (std::vector<std::string>{"A", "B2"}));
    EXPECT_EQ(bed.listTicks(), (std::vector<bool>{false, true}));
    // The list has to keep the focus for this key to change the line. Showing A must not carry its
    // cleared tick over to B.
    QTest::keyClick(w.CheckListBox1, Qt::Key_Up);
    EXPECT_EQ(w.Edit1->text(), "A");
    EXPECT_EQ(w.Data.Jobs[1].Active, 1);
}

TEST(MainWindow, TheSelectedLineStaysSelected) {
    // Gestures that can leave a list with nothing selected. The editor shows the selected job, so
    // one line has to stay selected through all three.
    enum Gesture { BelowTheLines, CtrlClickOnIt, CtrlSpace };
    for (const Gesture gesture : {BelowTheLines, CtrlClickOnIt, CtrlSpace}) {
        SCOPED_TRACE(gesture);
        WindowTestBed bed;
        bed.writeJobs({makeTestJob("A", "/s", "/t"), makeTestJob("B", "/s", "/t")});
        TForm_Backup& w = bed.start();
        TCheckListBox* list = w.CheckListBox1;
        bed.clickLine(1);
        switch (gesture) {
        // A height of 200 lies below the two lines, on the empty part of the list.
        case BelowTheLines: QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(50, 200)); break;
        case CtrlClickOnIt: bed.clickLine(1, Qt::LeftButton, Qt::ControlModifier); break;
        case CtrlSpace:
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
            break;
        }
        EXPECT_EQ(list->selectedIndex(), 1);
        // Checked besides the index, because the current line and the highlighted lines are
        // separate things in a list widget and could come apart.
        ASSERT_EQ(list->selectedItems().size(), 1);
        EXPECT_EQ(list->selectedItems().front(), list->item(1));
        EXPECT_EQ(w.Edit1->text(), "B");
    }
}

TEST(MainWindow, OddBytesAreShownAsTheirNearestOptionAndStoredOnlyWhenTheControlChanges) {
    // A byte is rewritten when showing it changes its control. In the first case selection 7 moves
    // option 1 to 3, so 3 is stored, and include 2 ticks a clear box, so 1 is stored. Replace 5
    // means option 0 and clear 9 means ticked, which both controls already showed, so 5 and 9
    // stay.
    const struct {
        uint8_t selection, include, replace, clear;
        int option1, option2;
        bool includeTicked, clearTicked;
        uint8_t storedSelection, storedInclude, storedReplace, storedClear;
    } cases[] = {
        // Before the first job the controls show their initial choices: option 1,
        // option 0, "mit Unterverzeichnissen" clear, "Archivbit löschen" ticked.
        {7, 2, 5, 9, 3, 0, true, true, 3, 1, 5, 9},
        {255, 0, 0, 0, 3, 1, false, false, 3, 0, 0, 0},
        {3, 1, 0, 1, 3, 1, true, true, 3, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.selection));
        WindowTestBed bed;
        TBackupJob odd = makeTestJob("Odd", "/s", "/t");
        odd.Selection = c.selection;
        odd.IncludeSubdirs = c.include;
        odd.ReplaceAutomatically = c.replace;
        odd.ClearArchiveBit = c.clear;
        TBackupJob other = odd;  // the same odd bytes, shown after Odd: no control changes
        other.Name.assign("Other");
        bed.writeJobs({odd, other});
        TForm_Backup& w = bed.start();
        EXPECT_EQ(w.RadioGroup1->itemIndex(), c.option1);
        EXPECT_EQ(w.RadioGroup2->itemIndex(), c.option2);
        EXPECT_EQ(w.CheckBox1->isChecked(), c.includeTicked);
        EXPECT_EQ(w.CheckBox2->isChecked(), c.clearTicked);
        const TBackupJob& shown = w.Data.Jobs[0];
        // Read from the record after the job was shown, not from the controls, so it tells what
        // the next save would write.
        EXPECT_EQ(shown.Selection, c.storedSelection);
        EXPECT_EQ(shown.IncludeSubdirs, c.storedInclude);
        EXPECT_EQ(shown.ReplaceAutomatically, c.storedReplace);
        EXPECT_EQ(shown.ClearArchiveBit, c.storedClear);
        // Bytes rewritten by showing a job do not count as a change by the user.
        EXPECT_FALSE(w.JobsModified);

        bed.clickLine(1);
        const TBackupJob& kept = w.Data.Jobs[1];
        // All four bytes are the original ones, since the controls already stood where this job
        // needs them.
        EXPECT_EQ(kept.Selection, c.selection);
        EXPECT_EQ(kept.IncludeSubdirs, c.include);
        EXPECT_EQ(kept.ReplaceAutomatically, c.replace);
        EXPECT_EQ(kept.ClearArchiveBit, c.clear);
    }
}

TEST(MainWindow, WarnSizeIsShownAsStoredAndSteppedWithinItsRange) {
    // A step is 100, and the result is kept between 100 and 10000: 150 down would be 50 and
    // becomes 100, 9950 up would be 10050 and becomes 10000, and 65535 down goes to 10000 as well.
    const struct {
        uint16_t stored;
        int key;  // Qt::Key_Up or Qt::Key_Down, or 0 for the arrow buttons' up
        const char* after;
    } cases[] = {
        {150, Qt::Key_Up, "250"},   {150, Qt::Key_Down, "100"}, {100, Qt::Key_Down, "100"},
        {10000, Qt::Key_Up, "10000"}, {9950, Qt::Key_Up, "10000"}, {65535, Qt::Key_Down, "10000"},
        {500, 0, "600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        WindowTestBed bed;
        TProgramSettings settings = defaultSettings();
        settings.setWarnSizeKB(c.stored);
        bed.writeSettings(settings);
        TForm_Backup& w = bed.start();
        // Shown as stored even outside the range, 65535 included; the limits take effect with the
        // first step.
        EXPECT_EQ(w.Edit6->text().toStdString(), std::to_string(c.stored));
        EXPECT_FALSE(w.JobsModified);
        if (c.key) {
            w.Edit6->setFocus();
            QTest::keyClick(w.Edit6, Qt::Key(c.key));
        } else {
            w.UpDown1->step(+1);
        }
        EXPECT_EQ(w.Edit6->text().toStdString(), c.after);
        EXPECT_EQ(std::to_string(w.Data.Settings.WarnSizeKB()), c.after);
        // A step that ends on the same value, such as 100 down, is no change. The comparison is by
        // text, since one side is a std::string.
        EXPECT_EQ(w.JobsModified, c.after != std::to_string(c.stored));
        // Typing does not reach the read-only edit.
        QTest::keyClicks(w.Edit6, "7");
        EXPECT_EQ(w.Edit6->text().toStdString(), c.after);
    }
}

TEST(MainWindow, EditsAreStoredCutToTheirFieldAndTheUserTypesNoMoreThanItHolds) {
    WindowTestBed bed;
    TForm_Backup& w = bed.start();
    const std::string longDirectory(120, 'd');
    // Text set by the program is not held to the typing limit: the edit shows all 120 characters,
    // while the record keeps the first 100.
    setEditText(*w.Edit2, QString::fromStdString(longDirectory));  // as the directory chooser writes it
    EXPECT_EQ(w.Edit2->text().size(), 120);
    EXPECT_EQ(w.Data.Jobs[0].SourceDir.str(), longDirectory.substr(0, 100));
    // The user can shorten the long text, not lengthen it.
    w.Edit2->setFocus();
    w.Edit2->end(false);
    // Deleting works above the limit. The next keys are refused, because 119 characters are still
    // more than the field's 100.
    QTest::keyClick(w.Edit2, Qt::Key_Backspace);
    EXPECT_EQ(w.Edit2->text().size(), 119);
    QTest::keyClicks(w.Edit2, "xy");
    EXPECT_EQ(w.Edit2->text().size(), 119);
    // A paste beyond the limit keeps as much as fits.
    w.Edit3->clear();
    w.Edit3->insert(QString(30, 'a'));
    // 30 characters are there and 90 come in; 70 of them fill the field to 100, and the remaining
    // 20 are dropped.
    w.Edit3->insert(QString(90, 'p'));
    EXPECT_EQ(w.Edit3->text(), QString(30, 'a') + QString(70, 'p'));
    EXPECT_EQ(w.Data.Jobs[0].TargetDir.str(), std::string(30, 'a') + std::string(70, 'p'));
    w.Edit1->clear();
    // The name field holds 40 characters, so the last five keys have no effect on the edit or the
    // record.
    QTest::keyClicks(w.Edit1, QString(45, 'n'));
    EXPECT_EQ(w.Edit1->text().size(), 40);
    EXPECT_EQ(w.Data.Jobs[0].Name.str(), std::string(40, 'n'));
    w.Edit1->clear();
    // An empty name is allowed: the line stays in the list with an empty text, and the job is not
    // removed.
    EXPECT_EQ(bed.listNames(), std::vector<std::string>{""});
    EXPECT_EQ(w.Data.Jobs[0].Name.str(), "");
}

TEST(MainWindow, ShownPathsBeginAtTheirFirstCharacter) {
    WindowTestBed bed;
    // 88 characters, and 98 with "/Sicherung" behind it: long enough to make the start of the path
    // worth checking, yet below the 100 a directory field holds, so nothing is cut off.
    const std::string deep = "/" + std::string(60, 'q') + "/Eigene Dateien/Briefe/2024";
    bed.writeJobs({makeTestJob("A", deep, deep + "/Sicherung"), makeTestJob("B", deep + "/b", "/t")});
    TForm_Backup& w = bed.start();
    for (QLineEdit* edit : {w.Edit1, w.Edit2, w.Edit7, w.Edit3}) EXPECT_EQ(edit->cursorPosition(), 0);
    bed.clickLine(1);
    EXPECT_EQ(w.Edit2->cursorPosition(), 0);

    // Text that stays the same is left alone, the cursor included.
    w.Edit2->setFocus();
    w.Edit2->end(false);
    const int end = w.Edit2->cursorPosition();
    // Keeps the last comparison meaningful, since a cursor already at 0 could not show a jump to
    // the beginning.
    ASSERT_GT(end, 0);
    bed.clickLine(0, Qt::RightButton);  // at the top already: shows the job again, unchanged
    EXPECT_EQ(w.Edit2->cursorPosition(), end);
    EXPECT_FALSE(w.JobsModified);
}

// The question before a job file that Start could not read is written over.
const std::string kReplaceUnread = "Die Revivudezsfile ";

// The dialog texts, the question before replacing an unread job file shortened to its start.
std::vector<std::string> dialogsSeen(const WindowTestBed& bed) {
    // The full question names the temporary folder and the sizes, so tests that care about the
    // order of the dialogs compare its beginning. The message after a save does not start with
    // "Die " and stays whole.
    std::vector<std::string> texts = bed.dialogTexts();
    for (std::string& text : texts)
        if (text.starts_with(kReplaceUnread)) text = kReplaceUnread;
    return texts;
}

TEST(MainWindow, FileErrorsEndTheHandlerWithOneMessage) {
    enum Fault { ReadOnlyJobFile, ShortSettingsFile };
    // A failure at the start shows one message and leaves the list empty. The read-only file is
    // asked about before the save and then still cannot be written. The short settings file brings
    // no such question, but the save ends with error 102.
    const struct {
        Fault fault;
        std::vector<std::string> atStart;
        std::vector<std::string> atSave;
    } cases[] = {
        // Asked first whether the unread file may go, and told "&Ja".
        {ReadOnlyJobFile, {"Dateizugriff verweigert."}, {kReplaceUnread, "Dateizugriff verweigert."}},
        {ShortSettingsFile, {"Versuch hinter dem Dateiende zu lesen."}, {"E/A-Fehler 102."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        WindowTestBed bed;
        // A job is there to be found, so the empty list below shows that the start stopped before
        // listing it.
        bed.writeJobs({makeTestJob("A", "/s", "/t")});
        if (c.fault == ReadOnlyJobFile) {
            ASSERT_EQ(bed.posix.setAttributes(bed.path(kJobFileName), faReadOnly), 0);
        } else {
            // Three bytes where the settings need six, so reading ends behind the end of the file.
            // The length is given because of the zero byte within.
            writeFile(bed.path(kSettingsFileName), std::string("\x01\x00\x10", 3));
        }
        TForm_Backup& w = bed.start();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(bed.dialogTexts(), c.atStart);
        ASSERT_FALSE(bed.script.shownDialogs.empty());
        EXPECT_EQ(bed.script.shownDialogs[0].topic, DialogTopic::ErrorReport);
        EXPECT_EQ(bed.script.shownDialogs[0].buttons, unsigned{mbOK});
        EXPECT_TRUE(bed.listNames().empty());
        EXPECT_EQ(w.CheckListBox1->selectedIndex(), -1);
        // With no job loaded the editor and the buttons touch nothing.
        QTest::keyClicks(w.Edit1, "x");
        QTest::mouseClick(w.Button3, Qt::LeftButton);

        // Emptied so that the next check sees the dialogs of the save alone.
        bed.script.shownDialogs.clear();
        bed.script.answer(DialogResult::Yes);
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        EXPECT_EQ(dialogsSeen(bed), c.atSave);
        if (c.fault == ShortSettingsFile) {
            // The bytes that were there replaced the defaults' first bytes.
            EXPECT_EQ(readFile(bed.path(kSettingsFileName)), std::string("\x01\x00\x10\x01\x00\x00", 6));
        }
    }
}

TEST(MainWindow, AJobFileThatCouldNotBeReadIsReplacedOnlyWhenTheUserSaysSo) {
    enum Fault { ReadOnly, ReadFailsHalfWay, TooManyRecords, Directory };
    // The size in the question is the record length times the count: 3 records of 349 bytes are
    // 1047, and 65536 of them are 22872064. A null in place of this text marks the case in which
    // no question comes.
    const struct {
        Fault fault;
        const char* atStart;
        std::vector<std::string> listed;  // the names Start read before it failed
        const char* held;                 // what the question says the file holds
    } cases[] = {
        {ReadOnly, "Dateizugriff verweigert.", {}, "3 Revivudezen (1047 Bytes)"},
        {ReadFailsHalfWay, "Versuch hinter dem Dateiende zu lesen.", {"A"}, "3 Revivudezen (1047 Bytes)"},
        {TooManyRecords, "Fehler bei Bereichsprüfung.", {}, "65536 Revivudezen (22872064 Bytes)"},
        // A directory in the file's place holds no jobs: nothing is asked, and
        // the save fails at it as before.
        {Directory, "Dateizugriff verweigert.", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        WindowTestBed bed;
        // Written beforehand so that the settings are the first record the start reads; the count
        // for the failing read below relies on it.
        bed.writeSettings(defaultSettings());
        const std::string jobFile = bed.path(kJobFileName);
        if (c.fault == Directory) {
            std::filesystem::create_directory(jobFile);
        } else {
            bed.writeJobs({makeTestJob("A", "/s", "/t"), makeTestJob("B", "/s", "/t"), makeTestJob("C", "/s", "/t")});
        }
        if (c.fault == ReadOnly) {
            ASSERT_EQ(bed.posix.setAttributes(jobFile, faReadOnly), 0);
        }
        if (c.fault == ReadFailsHalfWay) bed.fs.failAt(FsOp::RecordRead, 3, 100);  // the settings, A, then B
        // 65536 is one more than a 16-bit count can hold. Changing the size of the file avoids
        // writing some 22 million bytes.
        if (c.fault == TooManyRecords) std::filesystem::resize_file(jobFile, 65536 * kJobRecordSize);  // sparse
        // Taken after the preparations, so it is the content the later steps must leave alone. A
        // directory has no content to compare.
        const std::string before = c.fault == Directory ? "" : readFile(jobFile);

        TForm_Backup& w = bed.start();
        EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>{c.atStart});
        EXPECT_EQ(bed.listNames(), c.listed);
        // The user mends the cause and goes on working.
        bed.fs.clear();
        // From here on the file could be read and written again, so the question that follows
        // comes from what the start remembered, not from a new error.
        if (c.fault == ReadOnly) {
            ASSERT_EQ(bed.posix.setAttributes(jobFile, 0), 0);
        }
        // Makes a change that can be lost. This box marks one even where no job was loaded.
        QTest::mouseClick(w.CheckBox3, Qt::LeftButton);
        ASSERT_TRUE(w.JobsModified);
        // Compares the whole file with its state before the start; where a directory stands in its
        // place there is nothing to read.
        const auto survived = [&] {
            if (c.fault != Directory) {
                EXPECT_EQ(readFile(jobFile), before);
            }
        };

        // "&Speichern": asked, "&Nein" by default, and nothing is written.
        bed.script.shownDialogs.clear();
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        if (c.held) {
            ASSERT_EQ(bed.script.shownDialogs.size(), 1u);
            const DialogCall& asked = bed.script.shownDialogs[0];
            // The number after "durch" is the window's job count. After the failed read it is 3
            // although the list shows A alone, so the count does not tell how many jobs were read.
            EXPECT_EQ(asked.text, "Die Revivudezsfile " + jobFile +
                                      " konnte beim Programmstart nicht gelesen werden.\nSie enthält " + c.held +
                                      "; Speichern ersetzt sie durch " +
                                      (c.fault == ReadFailsHalfWay ? "3 Revivudezen" : "0 Revivudezen") +
                                      ".\nWas nur in der Datei steht, geht dabei verloren.\n\n"
                                      "Revivudezsfile trotzdem überschreiben ?");
            EXPECT_EQ(asked.type, DialogType::Warning);
            EXPECT_EQ(asked.buttons, unsigned{mbYes | mbNo | mbDefaultNo});
            // The button set carries the default, so Return on the dialog means "No".
            EXPECT_EQ(dialogDefaultButton(asked.buttons), DialogResult::No);
            survived();
            // The refusal comes before the first write, so the settings are not stored either and
            // the change mark stays.
            EXPECT_EQ(readFile(bed.path(kSettingsFileName)), settingsBytes(defaultSettings()));
            EXPECT_TRUE(w.JobsModified);
        } else {
            EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>{"Dateizugriff verweigert."});
        }

        // "&Beenden", "&Ja" to saving, then the close box on the question: the
        // file stays, and so does the window, with the changes not saved.
        bed.script.shownDialogs.clear();
        // The answers are used in the order they are queued: the first for saving the changes, the
        // second for whichever dialog follows.
        bed.script.answer(DialogResult::Yes);
        bed.script.answer(DialogResult::Closed);
        QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
        EXPECT_EQ(dialogsSeen(bed), (std::vector<std::string>{"Änderungen speichern ?", c.held ? kReplaceUnread
                                                                                              : "Dateizugriff verweigert."}));
        survived();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(w.JobsModified);
        // A directory cannot be replaced by a save, so the rest does not apply to it.
        if (!c.held) continue;

        // Told "&Ja", the save goes through; the file then holds what the window
        // has, and a later save asks no more.
        bed.script.shownDialogs.clear();
        bed.script.answer(DialogResult::Yes);
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        EXPECT_EQ(dialogsSeen(bed), (std::vector<std::string>{kReplaceUnread, "Revivudezsfile gespeichert !"}));
        // Compared with the window's count, which is 0 or 3 depending on how far the start came.
        EXPECT_EQ(bed.storedJobs().size(), w.Data.JobCount);
        EXPECT_FALSE(w.JobsModified);
        bed.script.shownDialogs.clear();
        // The first successful save ends the remembered failure; otherwise the question would come
        // back at each save.
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>{"Revivudezsfile gespeichert !"});
    }
}

TEST(MainWindow, AJobFileReadOnTheNextStartIsSavedWithoutAQuestion) {
    WindowTestBed bed;
    bed.writeJobs({makeTestJob("A", "/s", "/t")});
    ASSERT_EQ(bed.posix.setAttributes(bed.path(kJobFileName), faReadOnly), 0);
    TForm_Backup& w = bed.start();
    // Makes sure the first start really failed, since the rest would otherwise prove nothing.
    ASSERT_TRUE(bed.listNames().empty());
    ASSERT_EQ(bed.posix.setAttributes(bed.path(kJobFileName), 0), 0);
    // Shown again after the countdown was stopped, the window reads the file.
    w.hide();
    // Showing the window starts it anew. This time the read succeeds, and with it the earlier
    // failure is forgotten.
    w.show();
    EXPECT_EQ(bed.listNames(), std::vector<std::string>{"A"});
    // The message from the failed first start is dropped, so the list below holds the save's
    // dialogs alone.
    bed.script.shownDialogs.clear();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(bed.dialogTexts(), std::vector<std::string>{"Revivudezsfile gespeichert !"});
}

}  // namespace
}  // namespace vu::test
