// The program information "Programminfo".
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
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

protected:
    // Each showing starts with the focus on "Schließen", wherever it was when
    // the dialog last closed.
    void showEvent(QShowEvent* event) override;
};

extern TForm_Info* Form_Info;

}  // namespace vu
