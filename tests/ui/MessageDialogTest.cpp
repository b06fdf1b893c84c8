// The program's Qt message dialog, and the error report of an event that
// ended with an error.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "platform/Errors.h"
#include "platform/qt/HandlerGuard.h"
#include "platform/qt/QtMessageDialog.h"
#include "support/ScriptedUserInterface.h"

namespace vu::test {
namespace {

// Drives the real message dialog from inside its own modal wait and compares what it showed and
// answered with a table of cases. A zero timer set before the dialog opens reads the caption,
// buttons and text into a Seen, then plays one Gesture that ends the wait. The error report is
// tested apart from that, with a scripted interface in place of the dialog. That interface is
// registered globally, so the test has to take it out again.
enum class Gesture { Enter, Escape, CloseBox, KeyJ, KeyN, KeyL, KeyO };

struct Seen {
    QString caption;
    QStringList buttons;
    QString text;
};

// Shows the dialog and, once it is open, looks at it and answers by gesture.
DialogResult showAndAnswer(const DialogRequest& request, Gesture gesture, Seen& seen) {
    // Must be queued before showMessage, which blocks until an answer. The timer fires in the
    // dialog's own event loop, while the references to this call's variables are still valid.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) return;
        // Everything is read before the gesture, because the answer may take the box down.
        seen.caption = box->windowTitle();
        for (const QPushButton* b : box->findChildren<QPushButton*>()) seen.buttons << b->text();
        if (const QLabel* text = box->findChild<QLabel*>("text")) seen.text = text->text();
        switch (gesture) {
        case Gesture::Enter: QTest::keyClick(box, Qt::Key_Return); break;
        case Gesture::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Gesture::CloseBox: box->close(); break;
        // The marked letter alone; "OK" has none, so "O" does nothing and the
        // dialog is closed by Enter.
        case Gesture::KeyJ: QTest::keyClick(box, Qt::Key_J); break;
        case Gesture::KeyN: QTest::keyClick(box, Qt::Key_N); break;
        case Gesture::KeyL: QTest::keyClick(box, Qt::Key_L, Qt::ShiftModifier); break;
        case Gesture::KeyO:
            QTest::keyClick(box, Qt::Key_O);
            // Only the pointer is compared, so this also works if the key has already closed the
            // box.
            if (QApplication::activeModalWidget() == box) QTest::keyClick(box, Qt::Key_Return);
            break;
        }
        // A letter that chose nothing must not leave the test waiting.
        if (QApplication::activeModalWidget() == box) box->close();
    });
    QtMessageDialog dialog;
    return dialog.showMessage(request);
}

TEST(MessageDialog, CaptionButtonsAndAnswers) {
    const unsigned replace = mbYes | mbNo | mbYesToAll;
    const struct {
        DialogType type;
        unsigned buttons;
        Gesture gesture;
        const char* caption;
        // Compared in order and with the "&" marks: mbOK | mbYes must give "&Ja" before "OK".
        QStringList shown;
        // Escape answers No where there is a No button and OK where OK stands alone, whereas
        // closing the box with replace gives Closed. mbDefaultNo adds no button; it moves Enter
        // from Yes to No.
        DialogResult answer;
    } cases[] = {
        {DialogType::Confirmation, replace, Gesture::Enter, "Bestätigung", {"&Ja", "&Nein", "A&lle Ja"}, DialogResult::Yes},
        {DialogType::Confirmation, replace, Gesture::Escape, "Bestätigung", {"&Ja", "&Nein", "A&lle Ja"}, DialogResult::No},
        {DialogType::Confirmation, replace, Gesture::CloseBox, "Bestätigung", {"&Ja", "&Nein", "A&lle Ja"},
         DialogResult::Closed},
        {DialogType::Warning, mbOK, Gesture::Escape, "Warnung", {"OK"}, DialogResult::OK},
        {DialogType::Information, mbOK, Gesture::Enter, "Information", {"OK"}, DialogResult::OK},
        {DialogType::Error, mbOK | mbYes, Gesture::Enter, "Fehler", {"&Ja", "OK"}, DialogResult::OK},
        {DialogType::Confirmation, replace, Gesture::KeyJ, "Bestätigung", {"&Ja", "&Nein", "A&lle Ja"}, DialogResult::Yes},
        {DialogType::Confirmation, replace, Gesture::KeyN, "Bestätigung", {"&Ja", "&Nein", "A&lle Ja"}, DialogResult::No},
        {DialogType::Confirmation, replace, Gesture::KeyL, "Bestätigung", {"&Ja", "&Nein", "A&lle Ja"},
         DialogResult::YesToAll},
        {DialogType::Error, mbOK | mbYes, Gesture::KeyO, "Fehler", {"&Ja", "OK"}, DialogResult::OK},
        // A question whose "&Ja" destroys data: Enter says "&Nein".
        {DialogType::Warning, mbYes | mbNo | mbDefaultNo, Gesture::Enter, "Warnung", {"&Ja", "&Nein"},
         DialogResult::No},
        {DialogType::Warning, mbYes | mbNo | mbDefaultNo, Gesture::KeyJ, "Warnung", {"&Ja", "&Nein"},
         DialogResult::Yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // Fresh for each case, since the button texts are appended and would otherwise pile up.
        Seen seen;
        const DialogResult answer =
            showAndAnswer({.text = "Datei ä.txt existiert. Datei Ersetzen ?", .type = c.type, .buttons = c.buttons,
                           .topic = DialogTopic::ReplaceTarget, .subject = "ä.txt"},
                          c.gesture, seen);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(seen.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(seen.buttons, c.shown);
        EXPECT_EQ(seen.text, QString::fromUtf8("Datei ä.txt existiert. Datei Ersetzen ?"));
    }
}

TEST(MessageDialog, TheErrorReportIsCaptionedWithTheApplicationTitle) {
    Seen seen;
    showAndAnswer({.text = "E/A-Fehler 102.", .type = DialogType::Error, .buttons = mbOK, .topic = DialogTopic::ErrorReport,
                   .subject = {}},
                  Gesture::Enter, seen);
    // The topic decides here: the table above expects "Fehler" for the same type and button under
    // another topic.
    EXPECT_EQ(seen.caption, "VU-Dadavizav");
}

// An object whose event handler fails as a file operation does.
class FailingObject final : public QObject {
public:
    bool event(QEvent* e) override {
        // Only the User event fails; other events take QObject's normal path.
        if (e->type() == QEvent::User) throw EInOutError(5);
        return QObject::event(e);
    }
};

TEST(ErrorReport, AnErrorEscapingAnEventIsReportedOnceAndTheProgramGoesOn) {
    ScriptedUserInterface script;
    // Reports go to the script from here on, so nothing waits for a user.
    setErrorReportDialog(&script);
    FailingObject failing;
    QEvent event(QEvent::User);
    // The throw must be caught on the way out of sendEvent, or the next error would never be
    // raised.
    QCoreApplication::sendEvent(&failing, &event);
    guarded([] { throw EConvertError("abc"); });
    // Reset before the assertions, because a failing ASSERT_EQ returns at once and the pointer
    // would outlive the local script.
    setErrorReportDialog(nullptr);

    // Two errors, two reports; the indexing below relies on this size.
    ASSERT_EQ(script.shownDialogs.size(), 2u);
    // Code 5 from FailingObject arrives as this text, and "abc" from the guarded call is quoted in
    // the second report, so the order is checked too.
    EXPECT_EQ(script.shownDialogs[0].text, "Dateizugriff verweigert.");
    EXPECT_EQ(script.shownDialogs[0].topic, DialogTopic::ErrorReport);
    EXPECT_EQ(script.shownDialogs[0].type, DialogType::Error);
    EXPECT_EQ(script.shownDialogs[0].buttons, unsigned{mbOK});
    EXPECT_EQ(script.shownDialogs[1].text, "'abc' ist kein gültiger Integerwert.");
}

}  // namespace
}  // namespace vu::test
