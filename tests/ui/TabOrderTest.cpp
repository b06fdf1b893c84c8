// The Tab key walks each window's controls in their designed order, and
// enters an option group at its chosen option.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "WindowTestBed.h"
#include "ui/Suche.h"

namespace vu::test {
namespace {

// The widgets that take the focus at each Tab from first, once round.
std::vector<QWidget*> tabWalk(QWidget& window, QWidget* first) {
    // QApplication::focusWidget() names a widget of the active window only, so the window is made
    // active before setFocus; otherwise the walk would find null and come back empty.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    first->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> walk;
    // The limit of 40 ends a walk caught in a circle that leaves out its first widget, such as A,
    // B, C, B, C, which the comparison with front() would never stop.
    for (QWidget* f = QApplication::focusWidget(); f && walk.size() < 40; f = QApplication::focusWidget()) {
        if (!walk.empty() && f == walk.front()) break;
        walk.push_back(f);
        QTest::keyClick(f, Qt::Key_Tab);
    }
    return walk;
}

TEST(TabOrder, MainWindow) {
    const struct {
        int selection, replace;  // the options chosen, which the Tab key enters at
    } cases[] = {{1, 1}, {0, 0}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection * 10 + c.replace);
        WindowTestBed bed;
        TBackupJob job{};
        job.Name.assign("A");
        job.Selection = static_cast<uint8_t>(c.selection);
        // The stored flag runs opposite to the option's index: the case {3, 0} stores 1 and
        // expects Tab to stop at option 0, while {1, 1} stores 0 and expects option 1.
        job.ReplaceAutomatically = c.replace == 0 ? 1 : 0;
        // Written before start(), because showing the window is what reads the job file.
        bed.writeJobs({job});
        TForm_Backup& w = bed.start();
        const std::vector<QWidget*> expected = {
            w.CheckListBox1, w.Button4, w.Button3, w.BitBtn5, w.CheckBox5, w.Edit1, w.Edit2, w.BitBtn1,
            w.CheckBox1, w.Edit7, w.Edit3, w.BitBtn2, w.RadioGroup1->option(c.selection),
            w.RadioGroup2->option(c.replace), w.CheckBox2, w.Button1, w.Button2, w.Button5, w.BitBtn3,
            w.CheckBox3, w.CheckBox4, w.Edit6};
        EXPECT_EQ(tabWalk(w, w.CheckListBox1), expected);
    }
}

TEST(TabOrder, ArrowKeysChooseWithinTheGroupAndTabFollows) {
    WindowTestBed bed;
    TForm_Backup& w = bed.start();
    // The Down key has to lead from option 1 to option 2, so the test ends here if the group
    // starts elsewhere.
    ASSERT_EQ(w.RadioGroup1->itemIndex(), 1);
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    w.RadioGroup1->option(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.RadioGroup1->option(1), Qt::Key_Down);
    EXPECT_EQ(w.RadioGroup1->itemIndex(), 2);
    EXPECT_EQ(w.Data.Jobs[0].Selection, selNewer);
    EXPECT_TRUE(w.JobsModified);
    // Starting one stop before the group makes walk[1] the option through which Tab enters it.
    const std::vector<QWidget*> walk = tabWalk(w, w.BitBtn2);
    ASSERT_GE(walk.size(), 2u);
    EXPECT_EQ(walk[1], w.RadioGroup1->option(2));
}

TEST(TabOrder, Chooser) {
    TForm_V_Suche chooser(nullptr, nullptr, [] { return std::vector<Drive>{{"/", ""}}; });
    chooser.show();
    const std::vector<QWidget*> expected = {chooser.BitBtn1,  chooser.DriveComboBox1, chooser.DirectoryListBox1,
                                            chooser.Edit1,    chooser.BitBtn2,        chooser.FileListBox1,
                                            chooser.Edit2};
    EXPECT_EQ(tabWalk(chooser, chooser.BitBtn1), expected);
    chooser.hide();
}

}  // namespace
}  // namespace vu::test
