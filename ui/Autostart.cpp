#include "ui/Autostart.h"

namespace vu {

int Countdown = 11;
TForm_Autostart* Form_Autostart = nullptr;

TForm_Autostart::TForm_Autostart(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Backup-Autostart"));
    setFixedSize(297, 118);
}

}  // namespace vu
