// Edits whose capacity counts bytes of UTF-8, as the fields they fill do.
#pragma once

#include <QValidator>

class QLineEdit;

namespace vu {

// Keeps the text of an edit within maxBytes bytes: what is typed or pasted
// beyond is dropped, and a cut never splits a character.
class ByteLengthValidator final : public QValidator {
public:
    ByteLengthValidator(int maxBytes, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    int maxBytes_;
};

void limitToBytes(QLineEdit& edit, int maxBytes);

}  // namespace vu
