// The few controls of the windows that Qt does not offer as they are needed:
// a list with a tick box per line that reports every mouse press, an up-down
// pair of arrows attached to an edit, and a framed group of option buttons.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QListWidget>
#include <QStringList>
#include <QWidget>
#include <string>
#include <string_view>

class QLineEdit;
class QToolButton;

namespace vu {

// Sets an edit's text from the program. A new text is shown from its first
// character, as a path is read; the same text changes nothing, not even the
// cursor, and raises no change.
void setEditText(QLineEdit& edit, const QString& text);

// Sets an edit's text from bytes of the system or of a job (a path), shown as
// the program shows its 8-bit texts (displayText); the edit keeps the bytes,
// so that a name that is no valid UTF-8 is stored again as it was. New bytes
// raise the edit's change, also where they are shown as the text it shows
// already; the same bytes change nothing.
void setEditBytes(QLineEdit& edit, std::string_view bytes);

// The bytes an edit's text stands for: those set by setEditBytes while the
// edit still shows their text, else the text as UTF-8.
std::string editBytes(const QLineEdit& edit);

// Lines with a text and a tick. Selection and ticks set by the program raise
// no event; the user's selection raises selectionChangedByUser, the user's
// tick (a click into the tick box, the space bar) tickToggledByUser. Every
// mouse press raises mouseDown, the second press of a double click too; only
// the left button selects.
class TCheckListBox final : public QListWidget {
    Q_OBJECT
public:
    explicit TCheckListBox(QWidget* parent = nullptr);

    void addLine(const QString& text, bool ticked);
    void deleteLine(int row);
    void clearLines();
    void setLineText(int row, const QString& text);
    bool lineTicked(int row) const;
    void setLineTicked(int row, bool ticked);
    // Exchanges two lines with their ticks; the selection moves with its line.
    void exchangeLines(int a, int b);
    int selectedIndex() const { return currentRow(); }
    void selectByProgram(int row);

signals:
    void selectionChangedByUser();
    void tickToggledByUser(int row);
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    // Runs a change of the program's with the list's own signals muted for
    // this class's handlers.
    template <class Change>
    void byProgram(Change&& change);
    bool programChange_ = false;
    bool pressPending_ = false;  // a press has come and its release not yet
};

// Up and down arrows attached to an edit: each step adds or subtracts the
// increment to the number the edit shows, kept within min..max, and writes it
// back as plain digits. The up and down keys step it while the edit has focus.
class TUpDown final : public QWidget {
    Q_OBJECT
public:
    TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent = nullptr);
    void step(int direction);  // +1 up, -1 down

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* associate_;
    int min_, max_, increment_;
    QToolButton* up_;
    QToolButton* down_;
};

// A framed group of option buttons, one chosen. optionChosen runs whenever an
// option becomes chosen, by the user or by setItemIndex.
class TRadioGroup final : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& options, QWidget* parent = nullptr);
    int itemIndex() const { return group_.checkedId(); }
    void setItemIndex(int index);
    QAbstractButton* option(int index) const { return group_.button(index); }

signals:
    void optionChosen(int index);

private:
    void keepChosenInTabChain();
    QButtonGroup group_;
};

}  // namespace vu
