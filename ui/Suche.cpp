#include "ui/Suche.h"

namespace vu {

std::string ChosenDirectory;
TForm_V_Suche* Form_V_Suche = nullptr;

TForm_V_Suche::TForm_V_Suche(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Verzeichnissuche"));
    setFixedSize(485, 268);
}

void TForm_V_Suche::selectRootDrive() {}

}  // namespace vu
