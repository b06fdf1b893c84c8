// Edits whose capacity counts bytes of UTF-8, as the fields they fill do.
#pragma once

#include <QValidator>

class QLineEdit;

namespace vu {

// Keeps what the user enters into an edit within maxBytes bytes: what is
// typed or pasted beyond is dropped, and a cut never splits a character. A
// longer text set by the program (setEditText) is shown whole; the user can
// shorten it but not lengthen it.
class ByteLengthValidator final : public QValidator {
public:
    ByteLengthValidator(int maxBytes, QLineEdit& edit);
    State validate(QString& input, int& pos) const override;

private:
    int maxBytes_;
    qsizetype shownBytes_;  // the length of the text the edit shows
};

void limitToBytes(QLineEdit& edit, int maxBytes);

}  // namespace vu
