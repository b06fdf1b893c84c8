#include "ui/ByteLimit.h"

#include <QLineEdit>
#include <algorithm>

#include "platform/Text.h"

namespace vu {

ByteLengthValidator::ByteLengthValidator(int maxBytes, QLineEdit& edit)
    : QValidator(&edit), maxBytes_(maxBytes), shownBytes_(edit.text().toUtf8().size()) {
    connect(&edit, &QLineEdit::textChanged, this, [this](const QString& text) { shownBytes_ = text.toUtf8().size(); });
}

namespace {

QString cutToBytes(const QString& text, qsizetype maxBytes) {
    const QByteArray bytes = text.toUtf8();
    const std::string_view kept = cutAtCharacterBoundary(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        static_cast<std::size_t>(std::max<qsizetype>(maxBytes, 0)));
    return QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
}

}  // namespace

QValidator::State ByteLengthValidator::validate(QString& input, int& pos) const {
    const qsizetype bytes = input.toUtf8().size();
    if (bytes <= maxBytes_) return Acceptable;
    // A text longer than the field, set by the program: a key that shortens
    // it works, one that would lengthen it is refused.
    if (shownBytes_ > maxBytes_) return bytes <= shownBytes_ ? Acceptable : Invalid;
    // What was just typed or pasted ends at the cursor: that is what gives way,
    // as an edit of limited length refuses the keys beyond its limit.
    const int cursor = std::clamp(pos, 0, static_cast<int>(input.size()));
    const QString tail = input.mid(cursor);
    const qsizetype budget = maxBytes_ - tail.toUtf8().size();
    if (budget < 0) {
        input = cutToBytes(input, maxBytes_);
        pos = static_cast<int>(input.size());
        return Acceptable;
    }
    const QString head = cutToBytes(input.left(cursor), budget);
    input = head + tail;
    pos = static_cast<int>(head.size());
    return Acceptable;
}

void limitToBytes(QLineEdit& edit, int maxBytes) { edit.setValidator(new ByteLengthValidator(maxBytes, edit)); }

}  // namespace vu
