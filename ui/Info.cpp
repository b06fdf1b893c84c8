/*
 * Builds the fixed-size information dialog once, in its constructor, and from then on it is only
 * shown and hidden. The two texts are put together as constants before any window exists, and
 * newMemo turns each into a read-only text view. The dialog is the parent of every control and
 * deletes them with itself. The button's click ends a showing through accept.
 */
#include "ui/Info.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ProgramVersion.h"
#include "ui/ProgramPicture.h"

namespace vu {

TForm_Info* Form_Info = nullptr;

namespace {

const QString kAbout = QStringLiteral(
    "Datensicherung nach Plan: kopiert die Dateien geplanter Revivudezen in "
    "Zielverzeichnisse gleicher Gestalt.\n"
    "Paketversion ") + QString::fromLatin1(kProgramVersion) + QStringLiteral(
    ". Freie Software nach der GNU GPL, Version 3 oder später, ohne Gewähr.");

const QString kDetails = QStringLiteral(
    "Revivudezen, Einstellungen und Protokoll (VU_Dadavizavsfile.dat, VU_Dadavizavsprotokoll.dat "
    "und .txt) liegen im Verzeichnis, aus dem das Programm gestartet wurde.\n"
    "Ohne Fenster, aus cron oder systemd, sichert vu-dadavizav-run die angehakten Revivudezen.");

// The parent owns the returned view. The font starts from the one inherited from the parent, so
// only size and weight are set here.
QPlainTextEdit* newMemo(QWidget* parent, const QString& text, const QRect& geometry, bool framed, bool bold,
                        const QColor& colour) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setGeometry(geometry);
    memo->setReadOnly(true);
    memo->document()->setDocumentMargin(3);
    memo->setFrameShape(framed ? QFrame::StyledPanel : QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lines wrap at the view's width, so no text lies out of reach sideways; longer text scrolls
    // vertically.
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = memo->font();
    // Sized in pixels, like the geometry, so the text keeps its proportion to the fixed window.
    font.setPixelSize(13);
    font.setBold(bold);
    memo->setFont(font);
    // On the dialog's own background, as a text of the window rather than a field.
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    palette.setColor(QPalette::Text, colour);
    memo->setPalette(palette);
    return memo;
}

}  // namespace

TForm_Info::TForm_Info(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Programminfo"));
    setFixedSize(430, 300);
    // No title-bar buttons: "Schließen" is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Closing this dialog as the last visible window must not end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The standard font of the program's windows.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    StaticText1 = new QLabel(QStringLiteral("Programm VU-Dadavizav - Version 1.2a (Febr. 2003)"), this);
    StaticText1->setGeometry(16, 8, 396, 23);
    QFont heading(QStringLiteral("Arial"));
    heading.setPixelSize(16);
    heading.setBold(true);
    StaticText1->setFont(heading);
    QPalette palette = StaticText1->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    StaticText1->setPalette(palette);

    // Ends at x = 16 + 289 = 305, which leaves 15 pixels before the picture at 320.
    Memo2 = newMemo(this, kAbout, QRect(16, 56, 289, 97), false, true, this->palette().color(QPalette::WindowText));
    Image1 = newProgramPicture(this, 320, 48, 99);
    Memo1 = newMemo(this, kDetails, QRect(16, 160, 401, 97), true, false, Qt::blue);

    Button1 = new QPushButton(QStringLiteral("Schließen"), this);
    Button1->setGeometry(328, 264, 91, 25);
    Button1->setDefault(true);

    // Tab goes from the button to the lower text, then to the upper one.
    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Memo2);
    connect(Button1, &QPushButton::clicked, this, &TForm_Info::Button1Click);
}

// Hides the dialog without deleting it, so it can be shown again.
void TForm_Info::Button1Click() { accept(); }

void TForm_Info::showEvent(QShowEvent* event) {
    Button1->setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

}  // namespace vu
