// The autostart countdown "Backup-Autostart".
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSvgWidget;

namespace vu {

// Seconds of the countdown: 11 after every start of the main window, one less
// at every tick, 0 after "Sofort starten", -10 after "Backup STOPPEN".
extern int Countdown;

class TForm_Autostart : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Autostart(QWidget* parent = nullptr);

    void BitBtn1Click();  // "Sofort starten"
    void BitBtn2Click();  // "Backup STOPPEN"

    QLabel* StaticText1;
    QLabel* Label1;
    QSvgWidget* Image1;
    QSvgWidget* Image2;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

protected:
    // Escape stops the countdown instead of hiding the dialog.
    void reject() override;
    // The dialog has no close box; the window manager's close does nothing.
    void closeEvent(QCloseEvent* event) override;
};

extern TForm_Autostart* Form_Autostart;

// What the main window's timer needs of its window at a tick of the countdown.
class CountdownHost {
public:
    virtual ~CountdownHost() = default;
    virtual void hideMainWindow() = 0;
    // Shows the main window again, which runs its Start.
    virtual void showMainWindow() = 0;
    virtual void switchTimerOff() = 0;
    // The click of the run button; false when the run ended with an error.
    virtual bool clickRunButton() = 0;
    // Closes the main window, which ends the program.
    virtual void closeMainWindow() = 0;
};

// One tick of the main window's timer Timer1.
void countdownTick(CountdownHost& host, TForm_Autostart& dialog);

class TForm_Backup;
// The tick with the program's main window and countdown dialog.
void countdownTick(TForm_Backup& mainWindow);

}  // namespace vu
