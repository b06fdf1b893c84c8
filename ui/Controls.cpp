#include "ui/Controls.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

#include "platform/Text.h"

namespace vu {

void setEditText(QLineEdit& edit, const QString& text) {
    if (edit.text() == text) return;
    // The limit of what the user enters does not cut what the program shows.
    const QValidator* validator = edit.validator();
    edit.setValidator(nullptr);
    edit.setText(text);
    edit.setValidator(validator);
    edit.setCursorPosition(0);
}

namespace {

// The property under which an edit keeps the bytes of its text.
constexpr char kBytesProperty[] = "vuBytes";

QString shownText(std::string_view bytes) { return QString::fromStdString(displayText(bytes)); }

}  // namespace

void setEditBytes(QLineEdit& edit, std::string_view bytes) {
    const QString text = shownText(bytes);
    const std::string before = editBytes(edit);
    edit.setProperty(kBytesProperty, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (edit.text() != text) {
        setEditText(edit, text);
    } else if (before != bytes) {
        // Other bytes behind the same text: whoever stores the edit's value
        // has to hear of them.
        emit edit.textChanged(text);
    }
}

std::string editBytes(const QLineEdit& edit) {
    const QVariant kept = edit.property(kBytesProperty);
    if (kept.isValid()) {
        const QByteArray bytes = kept.toByteArray();
        const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (edit.text() == shownText(view)) return std::string(view);
    }
    return edit.text().toStdString();
}

// --- TCheckListBox ------------------------------------------------------------

TCheckListBox::TCheckListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    connect(this, &QListWidget::currentRowChanged, this, [this](int) {
        if (!programChange_) emit selectionChangedByUser();
    });
    // Only the tick can change by the user: texts are never edited in place.
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!programChange_) emit tickToggledByUser(row(item));
    });
}

template <class Change>
void TCheckListBox::byProgram(Change&& change) {
    const bool outer = programChange_;
    programChange_ = true;
    change();
    programChange_ = outer;
}

void TCheckListBox::addLine(const QString& text, bool ticked) {
    byProgram([&] {
        auto* item = new QListWidgetItem(text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        addItem(item);
    });
}

void TCheckListBox::deleteLine(int row) {
    byProgram([&] { delete takeItem(row); });
}

void TCheckListBox::clearLines() {
    byProgram([&] { clear(); });
}

void TCheckListBox::setLineText(int row, const QString& text) {
    byProgram([&] {
        if (QListWidgetItem* line = item(row)) line->setText(text);
    });
}

bool TCheckListBox::lineTicked(int row) const {
    const QListWidgetItem* line = item(row);
    return line && line->checkState() == Qt::Checked;
}

void TCheckListBox::setLineTicked(int row, bool ticked) {
    byProgram([&] {
        if (QListWidgetItem* line = item(row)) line->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    });
}

void TCheckListBox::exchangeLines(int a, int b) {
    byProgram([&] {
        QListWidgetItem* first = item(a);
        QListWidgetItem* second = item(b);
        if (!first || !second) return;
        const int selected = currentRow();
        const QString text = first->text();
        const Qt::CheckState tick = first->checkState();
        first->setText(second->text());
        first->setCheckState(second->checkState());
        second->setText(text);
        second->setCheckState(tick);
        if (selected == a) setCurrentRow(b);
        else if (selected == b) setCurrentRow(a);
    });
}

void TCheckListBox::selectByProgram(int row) {
    byProgram([&] { setCurrentRow(row); });
}

void TCheckListBox::mousePressEvent(QMouseEvent* event) {
    pressPending_ = true;
    emit mouseDown(event->button(), event->modifiers());
    if (event->button() != Qt::LeftButton) return;
    // A click into a line's tick box selects that line before it ticks it;
    // the view alone would tick without selecting.
    const int row = indexAt(event->position().toPoint()).row();
    if (row >= 0 && row != currentRow()) setCurrentRow(row);
    QListWidget::mousePressEvent(event);
}

// The second press of a double click comes as a double click alone, or as a
// press followed by a double click, depending on how it reached the window.
void TCheckListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!pressPending_) emit mouseDown(event->button(), event->modifiers());
    if (event->button() == Qt::LeftButton) QListWidget::mouseDoubleClickEvent(event);
}

void TCheckListBox::mouseReleaseEvent(QMouseEvent* event) {
    pressPending_ = false;
    if (event->button() == Qt::LeftButton) QListWidget::mouseReleaseEvent(event);
}

void TCheckListBox::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

QItemSelectionModel::SelectionFlags TCheckListBox::selectionCommand(const QModelIndex& index, const QEvent*) const {
    // One line is always selected: a click below the lines or with Ctrl
    // does not take the selection away, it can only move to another line.
    return index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
}

// --- TUpDown ------------------------------------------------------------------

TUpDown::TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent)
    : QWidget(parent), associate_(associate), min_(min), max_(max), increment_(increment) {
    up_ = new QToolButton(this);
    down_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {up_, down_}) {
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(up_);
    layout->addWidget(down_);
    connect(up_, &QToolButton::clicked, this, [this] { step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { step(-1); });
    associate_->installEventFilter(this);
}

void TUpDown::step(int direction) {
    // The edit may show a number outside the range (the settings file holds
    // any 16-bit value); a step brings it inside and never wraps.
    bool ok = false;
    const long long shown = associate_->text().toLongLong(&ok);
    const long long from = ok ? shown : min_;
    const long long next = std::clamp<long long>(from + direction * increment_, min_, max_);
    const QString text = QString::number(next);
    if (text != associate_->text()) associate_->setText(text);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == associate_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- TRadioGroup --------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& options, QWidget* parent)
    : QGroupBox(caption, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    for (int i = 0; i < options.size(); ++i) {
        auto* button = new QRadioButton(options[i], this);
        group_.addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    group_.setExclusive(true);
    connect(&group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (!checked) return;
        keepChosenInTabChain();
        emit optionChosen(id);
    });
    keepChosenInTabChain();
}

void TRadioGroup::keepChosenInTabChain() {
    // The Tab key enters the group at its chosen option, the arrow keys move
    // within it; with no option chosen it enters at the first.
    QAbstractButton* chosen = group_.checkedButton();
    if (!chosen && !group_.buttons().isEmpty()) chosen = group_.button(0);
    for (QAbstractButton* button : group_.buttons())
        button->setFocusPolicy(button == chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioGroup::setItemIndex(int index) {
    if (QAbstractButton* button = group_.button(index)) button->setChecked(true);
}

}  // namespace vu
