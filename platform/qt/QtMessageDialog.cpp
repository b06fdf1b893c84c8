/*
 * Puts a question or notice on the screen and blocks until the user has answered it. The
 * constructor of the box turns the request into icon, text and buttons, and notes for later key
 * presses which letters and which Escape answer count. A click, a marked letter, Escape and the
 * close box all end in done() with the answer as its number, which exec() hands back to run() for
 * casting. Each call builds a new box, so nothing carries over from one message to the next.
 */
#include "platform/qt/QtMessageDialog.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace vu {
namespace {

QStyle::StandardPixmap iconFor(DialogType type) {
    switch (type) {
    case DialogType::Warning: return QStyle::SP_MessageBoxWarning;
    case DialogType::Error: return QStyle::SP_MessageBoxCritical;
    case DialogType::Information: return QStyle::SP_MessageBoxInformation;
    case DialogType::Confirmation: return QStyle::SP_MessageBoxQuestion;
    }
    return QStyle::SP_MessageBoxInformation;
}

// Escape and the close box are told apart: some questions take the close box
// as "go on" where Escape means "&Nein".
class MessageBox final : public QDialog {
public:
    explicit MessageBox(const DialogRequest& request) : escapeAnswer_(dialogEscapeButton(request.buttons)) {
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // With no display name set, Qt gives the application name here, so the report is still
        // captioned.
        setWindowTitle(request.topic == DialogTopic::ErrorReport ? QGuiApplication::applicationDisplayName()
                                                                  : QString::fromUtf8(dialogCaption(request.type)));
        setModal(true);

        auto* icon = new QLabel(this);
        const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()->standardIcon(iconFor(request.type), nullptr, this).pixmap(iconSize, iconSize));
        icon->setAlignment(Qt::AlignTop);
        auto* text = new QLabel(QString::fromStdString(displayText(request.text)), this);
        text->setObjectName(QStringLiteral("text"));
        // A file name holding "<" or "&" must appear as it is, not be taken for markup.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(false);

        auto* top = new QHBoxLayout;
        top->setSpacing(16);
        top->addWidget(icon);
        top->addWidget(text, 1);

        auto* row = new QHBoxLayout;
        row->addStretch(1);
        const DialogResult defaultAnswer = dialogDefaultButton(request.buttons);
        const struct {
            unsigned bit;
            DialogResult answer;
        } order[] = {{mbYes, DialogResult::Yes},
                     {mbNo, DialogResult::No},
                     {mbOK, DialogResult::OK},
                     {mbYesToAll, DialogResult::YesToAll}};
        for (const auto& b : order) {
            // The array fixes the order and the request only selects: mbNo | mbYes still gives
            // "&Ja" before "&Nein".
            if (!(request.buttons & b.bit)) continue;
            auto* button = new QPushButton(QString::fromUtf8(dialogButtonText(b.answer)), this);
            button->setMinimumWidth(75);
            // The click comes after the constructor has returned and its array is gone, so the
            // lambda holds the answer by value.
            const DialogResult answer = b.answer;
            connect(button, &QPushButton::clicked, this, [this, answer] { done(static_cast<int>(answer)); });
            if (answer == defaultAnswer) {
                button->setDefault(true);
                defaultButton_ = button;
            }
            if (answer == escapeAnswer_) escapePresent_ = true;
            if (const QChar letter = mnemonicOf(button->text()); !letter.isNull()) mnemonics_.push_back({letter, answer});
            row->addWidget(button);
        }
        row->addStretch(1);

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 12);
        layout->setSpacing(16);
        layout->addLayout(top);
        layout->addLayout(row);
        // Keeps the window at the size its contents need; the user cannot resize it.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    DialogResult run() {
        // The size must be final before the move, since the centring takes half of it.
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        // Buttons in a dialog become the default while focused, so Enter would otherwise press
        // whichever had the focus first.
        if (defaultButton_) defaultButton_->setFocus();
        return static_cast<DialogResult>(exec());
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            // Without a button for the Escape answer the key is swallowed and the box stays open;
            // passed on, it would reach reject() and count as the close box.
            if (escapePresent_) done(static_cast<int>(escapeAnswer_));
            return;
        }
        // As in the dialogs of the system the program was made for, the
        // marked letter alone chooses its button ("J", "N", "L"); the dialog
        // has nothing to type into.
        if ((event->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier && event->text().size() == 1) {
            // Shift is let through above and the case dropped here, so "j" and "J" both match the
            // stored letter.
            const QChar typed = event->text().front().toLower();
            for (const auto& [letter, answer] : mnemonics_) {
                if (letter == typed) {
                    done(static_cast<int>(answer));
                    return;
                }
            }
        }
        QDialog::keyPressEvent(event);
    }
    // Reached by the close box (Escape is taken above).
    void reject() override { done(static_cast<int>(DialogResult::Closed)); }

private:
    // The letter behind the "&" of a caption, in lower case; none without one.
    static QChar mnemonicOf(const QString& caption) {
        // "A&lle Ja" gives "l": the "&" is found at 1 and the letter behind it taken. "&&" stands
        // for a plain ampersand and is skipped as a pair. The bound keeps a trailing "&" from
        // being read past.
        for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
            if (caption[i] != QLatin1Char('&')) continue;
            if (caption[i + 1] != QLatin1Char('&')) return caption[i + 1].toLower();
            ++i;
        }
        return {};
    }

    std::vector<std::pair<QChar, DialogResult>> mnemonics_;
    DialogResult escapeAnswer_;
    bool escapePresent_ = false;
    // Stays null when the default answer is not among the requested buttons; run() then sets no
    // focus.
    QPushButton* defaultButton_ = nullptr;
};

}  // namespace

DialogResult QtMessageDialog::showMessage(const DialogRequest& request) {
    MessageBox box(request);
    return box.run();
}

}  // namespace vu
