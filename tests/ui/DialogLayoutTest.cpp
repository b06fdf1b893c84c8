// The chooser, the countdown and the program information in the windows'
// fonts: every control inside its dialog, no two overlapping, every text
// within its control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <functional>
#include <memory>

#include "ui/Autostart.h"
#include "ui/Info.h"
#include "ui/Suche.h"

namespace vu {
namespace {

// A control that is neither label nor button keeps an empty text, so a memo is named
// "QPlainTextEdit ''". The two casts cannot both succeed, because labels and buttons are separate
// branches of the widget classes.
std::string nameOf(const QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
    return (QString::fromLatin1(w->metaObject()->className()) + " '" + text + "'").toStdString();
}

// What is wrong with the layout of a dialog, one line a fault.
std::vector<std::string> layoutFaults(QDialog& dialog) {
    // Shown before measuring, because the layout and the range of a memo's scroll bar are settled
    // for a visible window.
    dialog.show();
    std::vector<std::string> faults;
    const QList<QWidget*> controls = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QWidget* control = controls[i];
        if (!dialog.rect().contains(control->geometry())) faults.push_back(nameOf(control) + " outside");
        // Starting behind i compares a pair once and leaves out a control with itself.
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            if (control->geometry().intersects(controls[j]->geometry()))
                faults.push_back(nameOf(control) + " overlaps " + nameOf(controls[j]));
        int needed = 0;
        if (auto* label = qobject_cast<const QLabel*>(control)) needed = label->sizeHint().width();
        // A button's size hint includes padding around the text, so 8 pixels may be missing: a
        // hint of 90 passes from a width of 82 on. Labels get no such allowance.
        if (auto* button = qobject_cast<const QAbstractButton*>(control)) needed = button->sizeHint().width() - 8;
        if (needed > control->width()) faults.push_back(nameOf(control) + " too narrow for its text");
        // A scroll bar maximum above 0 means that some lines do not fit into the visible part.
        if (auto* memo = qobject_cast<const QPlainTextEdit*>(control); memo && memo->verticalScrollBar()->maximum() > 0)
            faults.push_back(nameOf(control) + " text longer than the memo");
    }
    dialog.hide();
    return faults;
}

TEST(DialogLayout, ControlsInsideApartAndWideEnough) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        std::size_t controls;
    } dialogs[] = {
        {"Verzeichnissuche",
         [] { return std::make_unique<TForm_V_Suche>(nullptr, nullptr, [] { return std::vector<Drive>{{"/", ""}}; }); },
         9},
        {"Backup-Autostart", [] { return std::make_unique<TForm_Autostart>(); }, 6},
        {"Programminfo", [] { return std::make_unique<TForm_Info>(); }, 5},
    };
    for (const auto& d : dialogs) {
        const std::unique_ptr<QDialog> dialog = d.make();
        EXPECT_EQ(dialog->windowTitle().toStdString(), d.name);
        // The exact count keeps the layout check from passing on a dialog that lost a control, and
        // makes a new control show up here.
        EXPECT_EQ(dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), qsizetype(d.controls)) << d.name;
        // Comparing with an empty list prints all the collected lines at once when it fails.
        EXPECT_EQ(layoutFaults(*dialog), std::vector<std::string>{}) << d.name;
    }
}

}  // namespace
}  // namespace vu
