// The autostart countdown "Backup-Autostart".
#pragma once

#include <QDialog>

namespace vu {

// Seconds of the countdown: 11 after every start of the main window, one less
// at every tick, 0 after "Sofort starten", -10 after "Backup STOPPEN".
extern int Countdown;

class TForm_Autostart : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Autostart(QWidget* parent = nullptr);
};

extern TForm_Autostart* Form_Autostart;

}  // namespace vu
