// The directory chooser "Verzeichnissuche".
#pragma once

#include <QDialog>
#include <string>

namespace vu {

// The text handed between the main window and the chooser.
extern std::string ChosenDirectory;

class TForm_V_Suche : public QDialog {
    Q_OBJECT
public:
    explicit TForm_V_Suche(QWidget* parent = nullptr);

    // Sets the drive box to the root file system, as every start of the main
    // window does before the chooser's first use.
    void selectRootDrive();
};

extern TForm_V_Suche* Form_V_Suche;

}  // namespace vu
