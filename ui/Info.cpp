#include "ui/Info.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/ProgramPicture.h"

namespace vu {

TForm_Info* Form_Info = nullptr;

namespace {

const QString kAbout = QStringLiteral(
    "Datensicherung nach Plan\n"
    "Kopiert die Dateien geplanter Revivudezen aus ihrem Quellverzeichnis in ein "
    "Zielverzeichnis gleicher Gestalt, auf Wunsch mit allen Unterverzeichnissen.\n"
    "Freie Software, ohne Gewähr.");

const QString kDetails = QStringLiteral(
    "Jede Revivudez wählt ihre Dateien nach Dateitypen und einer Bedingung: alle Dateien, "
    "geänderte (Archivbit), neuere oder größere als die Kopie. \"     Ausführen\" führt alle "
    "angehakten Revivudezen der Reihe nach aus.\n"
    "Die Revivudezen (VU_Dadavizavsfile.dat), die Einstellungen (VU_Dadavizavsprotokoll.dat) "
    "und das Protokoll (VU_Dadavizavsprotokoll.txt) liegen im Verzeichnis, aus dem das "
    "Programm gestartet wurde.\n"
    "Ohne Fenster, etwa aus cron oder einem systemd-Timer, führt vu-dadavizav-run dieselben "
    "Revivudezen aus (vu-dadavizav-run --help).");

QPlainTextEdit* newMemo(QWidget* parent, const QString& text, const QRect& geometry, bool framed, bool bold,
                        const QColor& colour) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setGeometry(geometry);
    memo->setReadOnly(true);
    memo->setFrameShape(framed ? QFrame::StyledPanel : QFrame::NoFrame);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont font = memo->font();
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
    setAttribute(Qt::WA_QuitOnClose, false);

    StaticText1 = new QLabel(QStringLiteral("Programm VU-Dadavizav - Version 1.2a (Febr. 2003)"), this);
    StaticText1->setGeometry(16, 8, 396, 23);
    QFont heading(QStringLiteral("Arial"));
    heading.setPixelSize(16);
    heading.setBold(true);
    StaticText1->setFont(heading);
    QPalette palette = StaticText1->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    StaticText1->setPalette(palette);

    Memo2 = newMemo(this, kAbout, QRect(16, 56, 289, 97), false, true, this->palette().color(QPalette::WindowText));
    Image1 = newProgramPicture(this, 320, 48, 99);
    Memo1 = newMemo(this, kDetails, QRect(16, 160, 401, 97), true, false, Qt::blue);

    Button1 = new QPushButton(QStringLiteral("Schließen"), this);
    Button1->setGeometry(328, 264, 91, 25);
    Button1->setDefault(true);

    setTabOrder(Button1, Memo1);
    setTabOrder(Memo1, Memo2);
    connect(Button1, &QPushButton::clicked, this, &TForm_Info::Button1Click);
}

void TForm_Info::Button1Click() { accept(); }

}  // namespace vu
