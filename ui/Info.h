// The program information "Programminfo".
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSvgWidget;

namespace vu {

class TForm_Info : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Info(QWidget* parent = nullptr);

    void Button1Click();  // "Schließen"

    QLabel* StaticText1;
    QPlainTextEdit* Memo2;
    QSvgWidget* Image1;
    QPlainTextEdit* Memo1;
    QPushButton* Button1;
};

extern TForm_Info* Form_Info;

}  // namespace vu
