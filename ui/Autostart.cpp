#include "ui/Autostart.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "platform/qt/HandlerGuard.h"
#include "ui/Backup.h"
#include "ui/ProgramPicture.h"

namespace vu {

int Countdown = 11;
TForm_Autostart* Form_Autostart = nullptr;

namespace {

QLabel* newColouredText(QWidget* parent, const QString& text, int pointSize, const QColor& colour) {
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(pointSize);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The main window as the countdown drives it.
class MainWindowCountdown final : public CountdownHost {
public:
    explicit MainWindowCountdown(TForm_Backup& window) : window_(window) {}
    void hideMainWindow() override { window_.hide(); }
    void showMainWindow() override { window_.show(); }
    void switchTimerOff() override { window_.Timer1->stop(); }
    bool clickRunButton() override {
        // The run button's handler, as its click calls it; an error that ends
        // the run is reported here, where the tick can still act on it.
        try {
            window_.BitBtn5Click();
            return true;
        } catch (...) {
            reportHandlerError(std::current_exception());
            return false;
        }
    }
    void closeMainWindow() override {
        // A hidden window that closes is not the last visible one closing, so
        // Qt would not end the program by itself.
        if (window_.close()) QCoreApplication::quit();
    }

private:
    TForm_Backup& window_;
};

}  // namespace

TForm_Autostart::TForm_Autostart(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Backup-Autostart"));
    setFixedSize(297, 118);
    // A title and nothing else: no system menu, no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Shown while the main window is hidden; closing it must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The standard font of the program's windows.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setModal(false);

    StaticText1 = newColouredText(this, QStringLiteral("BACKUP startet automatisch in:"), 12, Qt::red);
    StaticText1->setGeometry(0, 4, 297, 24);
    Label1 = newColouredText(this, QStringLiteral("10 sek"), 24, Qt::blue);
    Label1->setGeometry(56, 30, 185, 40);
    Image1 = newProgramPicture(this, 16, 34, 32);
    Image2 = newProgramPicture(this, 249, 34, 32);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("Sofort starten"), this);
    BitBtn1->setGeometry(8, 80, 130, 30);
    BitBtn1->setToolTip(QStringLiteral("Backup sofort ausführen"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Backup STOPPEN"), this);
    BitBtn2->setGeometry(159, 80, 130, 30);
    BitBtn2->setToolTip(QStringLiteral("Automatische Ausführung stoppen"));
    setTabOrder(BitBtn1, BitBtn2);

    connect(BitBtn1, &QPushButton::clicked, this, &TForm_Autostart::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm_Autostart::BitBtn2Click);
}

void TForm_Autostart::BitBtn1Click() { Countdown = 0; }

void TForm_Autostart::BitBtn2Click() { Countdown = -10; }

void TForm_Autostart::reject() { BitBtn2Click(); }

void TForm_Autostart::closeEvent(QCloseEvent* event) { event->ignore(); }

void countdownTick(CountdownHost& host, TForm_Autostart& dialog) {
    host.hideMainWindow();
    --Countdown;
    dialog.Label1->setText(QString::number(Countdown) + QStringLiteral(" sek"));
    if (!dialog.isVisible()) dialog.show();
    if (Countdown >= 1) return;

    host.switchTimerOff();
    dialog.hide();
    if (Countdown < -5) {
        host.showMainWindow();
        // Start has just armed the timer again when autostart is set.
        host.switchTimerOff();
        return;
    }
    if (host.clickRunButton()) {
        host.closeMainWindow();
        return;
    }
    // A run that ended with an error was reported; the program must not go
    // on without any window, so the main window comes back as after a stop.
    host.showMainWindow();
    host.switchTimerOff();
}

void countdownTick(TForm_Backup& mainWindow) {
    MainWindowCountdown host(mainWindow);
    countdownTick(host, *Form_Autostart);
}

}  // namespace vu
