#include "ui/Kopieren.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>

#include "engine/BackupEngine.h"
#include "platform/Text.h"
#include "platform/qt/HandlerGuard.h"

namespace vu {

TForm_Kopieren* Form_Kopieren = nullptr;

namespace {

// The view is painted at most this often while lines come in; the run's
// events are handled once per copied file, which can be thousands a second.
constexpr std::chrono::milliseconds kRefreshInterval{50};

}  // namespace

// --- ProgressLines ------------------------------------------------------------

void ProgressLines::clear() {
    lines_.clear();
    counts_.clear();
    displayLines_ = 0;
}

void ProgressLines::append(const QString& text) {
    if (displayLines_ > kMaxDisplayLines - 1) removeFirstDisplayLine();
    const int count = static_cast<int>(wrap_(text).size());
    lines_.push_back(text);
    counts_.push_back(count);
    displayLines_ += count;
}

void ProgressLines::removeFirstDisplayLine() {
    if (lines_.empty()) return;
    if (counts_.front() <= 1) {
        lines_.pop_front();
        counts_.pop_front();
        displayLines_ -= 1;
        return;
    }
    // Only the first part of a wrapped line goes; the rest wraps anew as the
    // line it now is.
    QString& first = lines_.front();
    first.remove(0, wrap_(first).front());
    const int count = static_cast<int>(wrap_(first).size());
    displayLines_ += count - counts_.front();
    counts_.front() = count;
}

QString ProgressLines::text() const {
    QString all;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) all += QLatin1Char('\n');
        all += lines_[i];
    }
    return all;
}

// --- TForm_Kopieren -----------------------------------------------------------

TForm_Kopieren::TForm_Kopieren(IMessageDialog& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(*this, dialogs), lines_([this](const QString& text) { return wrapLengths(text); }) {
    // A dialog frame without system menu and close box: the user cannot close
    // the window; the run closes it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Backup"));
    setFixedSize(549, 435);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 529, 377);
    Memo1->setFont(QFont(QStringLiteral("Courier New"), 8));
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setUndoRedoEnabled(false);

    Button1 = new QPushButton(QStringLiteral("Datensicherung abbrechen "), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(376, 400, 161, 25);
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, [this] { guarded([this] { Button1Click(); }); });
}

TForm_Kopieren::~TForm_Kopieren() = default;

void TForm_Kopieren::FormShow() {
    if (engine_) engine_->state().ReplaceAll = false;
}

void TForm_Kopieren::Button1Click() {
    if (engine_) engine_->CancelQuestion();
}

std::vector<int> TForm_Kopieren::wrapLengths(const QString& text) const {
    // The same width and options as the view's own layout of a line.
    const QTextDocument* doc = Memo1->document();
    const qreal width = Memo1->viewport()->width() - 2 * doc->documentMargin();
    const QFont& font = Memo1->font();

    // Most lines are short plain text in the fixed-pitch font: no layout needed.
    if (advance_ == 0 || measuredFont_ != font) {
        measuredFont_ = font;
        advance_ = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
        fixedPitch_ = QFontInfo(font).fixedPitch();
    }
    if (fixedPitch_) {
        bool ascii = true;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80 || c.unicode() < 0x20) {
                ascii = false;
                break;
            }
        }
        if (ascii && text.size() * advance_ <= width) return {static_cast<int>(text.size())};
    }

    QTextLayout layout(text, font);
    layout.setTextOption(doc->defaultTextOption());
    std::vector<int> lengths;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lengths.push_back(line.textLength());
    }
    layout.endLayout();
    if (lengths.empty()) lengths.push_back(static_cast<int>(text.size()));
    return lengths;
}

void TForm_Kopieren::refreshView() {
    lastRefresh_ = std::chrono::steady_clock::now();
    if (!viewStale_) return;
    viewStale_ = false;
    Memo1->setPlainText(lines_.text());
    // The newest line stays in view, scrolled by whole lines so that no line
    // is cut at the top.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    if (isVisible()) Memo1->repaint();
}

void TForm_Kopieren::clearProgressView() {
    lines_.clear();
    viewStale_ = true;
    refreshView();
}

void TForm_Kopieren::showProgressWindow() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    viewStale_ = true;
    refreshView();
}

void TForm_Kopieren::closeProgressWindow() { hide(); }

void TForm_Kopieren::appendReportLine(const std::string& text) {
    // Most lines are valid UTF-8 and need no decoding of their own first.
    lines_.append(isValidUtf8(text) ? QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                    : QString::fromStdString(displayText(text)));
    viewStale_ = true;
    if (std::chrono::steady_clock::now() - lastRefresh_ >= kRefreshInterval) refreshView();
}

void TForm_Kopieren::processPendingEvents() {
    if (viewStale_ && std::chrono::steady_clock::now() - lastRefresh_ >= kRefreshInterval) refreshView();
    QCoreApplication::processEvents();
}

DialogResult TForm_Kopieren::RefreshingDialogs::showMessage(const DialogRequest& request) {
    window_.refreshView();
    return dialogs_.showMessage(request);
}

void TForm_Kopieren::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) guarded([this] { FormShow(); });
}

void TForm_Kopieren::closeEvent(QCloseEvent* event) { event->ignore(); }

void TForm_Kopieren::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

}  // namespace vu
