// The program information "Programminfo".
#pragma once

#include <QDialog>

namespace vu {

class TForm_Info : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Info(QWidget* parent = nullptr);
};

extern TForm_Info* Form_Info;

}  // namespace vu
