#include "ui/Backup.h"

namespace vu {

TForm_Backup::TForm_Backup(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Datensicherung"));
    resize(773, 454);
    // Minimise and system menu only: the window has no maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
}

}  // namespace vu
