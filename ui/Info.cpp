#include "ui/Info.h"

namespace vu {

TForm_Info* Form_Info = nullptr;

TForm_Info::TForm_Info(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Programminfo"));
    setFixedSize(430, 300);
}

}  // namespace vu
