// The main window "Datensicherung".
#pragma once

#include <QMainWindow>

namespace vu {

class TForm_Backup : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm_Backup(QWidget* parent = nullptr);
};

}  // namespace vu
