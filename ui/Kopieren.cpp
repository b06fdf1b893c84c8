#include "ui/Kopieren.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWindow>
#include <thread>

#include "engine/BackupEngine.h"
#include "platform/Text.h"
#include "platform/qt/HandlerGuard.h"

namespace vu {

TForm_Kopieren* Form_Kopieren = nullptr;

namespace {

// The view is painted at most this often while lines come in; the run's
// events are handled once per copied file, which can be thousands a second.
constexpr std::chrono::milliseconds kRefreshInterval{50};

// How long a showing waits for the window system to put the window on the
// screen: without a window manager a few milliseconds, with one a few more.
// A window that the window system keeps out of sight is not waited for longer.
constexpr std::chrono::milliseconds kExposureTimeout{2000};

// Counts the exposures of a window while it lives.
class ExposureCounter : public QObject {
public:
    explicit ExposureCounter(QWindow& window) : window_(window) { window_.installEventFilter(this); }
    ~ExposureCounter() override { window_.removeEventFilter(this); }
    int count() const { return count_; }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) ++count_;
        return false;
    }

private:
    QWindow& window_;
    int count_ = 0;
};

// How long a showing waits for the window manager to raise and activate the
// window; one that keeps the focus elsewhere is not waited for longer.
constexpr std::chrono::milliseconds kActivationTimeout{1000};

// What the window lets through while it waits to be shown: the window
// system's events (exposure, placement, the window manager's answers) and the
// requests the widgets posted to themselves (painting, layout). The user's
// input and the timers wait for the run's next handling of events, so no
// handler of the program runs meanwhile.
constexpr QEventLoop::ProcessEventsFlags kWindowSystemOnly =
    QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers;

}  // namespace

// --- ProgressLines ------------------------------------------------------------

void ProgressLines::clear() {
    lines_.clear();
    counts_.clear();
    displayLines_ = 0;
    firstIndex_ = 0;
    ++clearCount_;
}

void ProgressLines::append(const QString& text) {
    if (displayLines_ > kMaxDisplayLines - 1) removeFirstDisplayLine();
    const int count = wrap_(text, nullptr);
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
        ++firstIndex_;
        return;
    }
    // Only the first part of a wrapped line goes; the rest wraps anew as the
    // line it now is.
    QString& first = lines_.front();
    int firstLength = 0;
    wrap_(first, &firstLength);
    first.remove(0, firstLength);
    const int count = wrap_(first, nullptr);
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
    : QDialog(parent), dialogs_(*this, dialogs), lines_([this](const QString& text, int* firstLength) { return wrap(text, firstLength); }) {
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

void TForm_Kopieren::Button1Click() {
    if (engine_) engine_->CancelQuestion();
}

void TForm_Kopieren::measureView() {
    // The same width as the view's own layout of a line: its area inside the
    // frame (it has no scroll bars), known also before it was first shown.
    textWidth_ = Memo1->contentsRect().width() - 2 * Memo1->document()->documentMargin();
    advance_ = QFontMetricsF(Memo1->font()).horizontalAdvance(QLatin1Char('M'));
    fixedPitch_ = QFontInfo(Memo1->font()).fixedPitch();
}

int TForm_Kopieren::wrap(const QString& text, int* firstLength) {
    if (advance_ == 0) measureView();
    // Most lines are short plain text in the fixed-pitch font: no layout needed.
    if (fixedPitch_ && text.size() * advance_ <= textWidth_) {
        bool plain = true;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80 || c.unicode() < 0x20) {
                plain = false;
                break;
            }
        }
        if (plain) {
            if (firstLength) *firstLength = static_cast<int>(text.size());
            return 1;
        }
    }

    QTextLayout layout(text, Memo1->font());
    layout.setTextOption(Memo1->document()->defaultTextOption());
    int count = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(textWidth_);
        if (count++ == 0 && firstLength) *firstLength = line.textLength();
        // A line that takes no character would never end the layout.
        if (line.textLength() == 0) break;
    }
    layout.endLayout();
    if (count == 0) {
        if (firstLength) *firstLength = static_cast<int>(text.size());
        count = 1;
    }
    return count;
}

void TForm_Kopieren::refreshView() {
    lastRefresh_ = std::chrono::steady_clock::now();
    if (!viewStale_) return;
    viewStale_ = false;
    updateMemo();
    // The newest line stays in view, scrolled by whole lines so that no line
    // is cut at the top.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    if (isVisible()) Memo1->repaint();
}

void TForm_Kopieren::updateMemo() {
    const std::deque<QString>& lines = lines_.lines();
    const std::uint64_t first = lines_.firstIndex(), shownEnd = shownFirst_ + shownCount_;
    QTextDocument* document = Memo1->document();
    if (lines_.clearCount() != shownClear_ || shownCount_ == 0 || lines.empty() || first < shownFirst_ ||
        first >= shownEnd) {
        // Nothing shown stays.
        Memo1->setPlainText(lines_.text());
    } else {
        // Only what changed is changed, so that what the user selected stays
        // selected while the run goes on (the view's own cursor moves with the
        // text around it).
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        if (first > shownFirst_) {
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(first - shownFirst_));
            cursor.removeSelectedText();
        }
        // The first line lost its first display line.
        const int cut = document->firstBlock().length() - 1 - static_cast<int>(lines.front().size());
        if (cut > 0) {
            cursor.setPosition(0);
            cursor.setPosition(cut, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        if (first + lines.size() > shownEnd) {
            QString added;
            for (std::size_t i = static_cast<std::size_t>(shownEnd - first); i < lines.size(); ++i) {
                added += QLatin1Char('\n');
                added += lines[i];
            }
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(added);
        }
        cursor.endEditBlock();
    }
    shownClear_ = lines_.clearCount();
    shownFirst_ = first;
    shownCount_ = lines.size();
}

void TForm_Kopieren::clearProgressView() {
    measureView();
    lines_.clear();
    viewStale_ = true;
    refreshView();
}

void TForm_Kopieren::showProgressWindow() {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // A window manager can have iconified the window during an earlier run;
    // shown iconified again, its cancel button would be out of reach.
    const bool wasIconified = windowState() & Qt::WindowMinimized;
    if (wasIconified) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    viewStale_ = true;
    refreshView();
    // The run handles no events until its first copied file, perhaps never:
    // the first frame must be on the screen before the first line.
    waitUntilExposed(wasIconified);
    // Above the windows that lie where it comes up, asked once the window
    // manager has taken the window in (the offscreen test platform stacks no
    // windows and says so at each raise).
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        activateWindow();
        return;
    }
    raise();
    activateWindow();
    waitUntilRaised();
}

void TForm_Kopieren::waitUntilRaised() {
    // A window manager can map the window below the window that has the
    // focus and raise it only when asked; what was painted while it lay
    // covered never reached the screen, and the run handles no events that
    // would paint what the raise uncovers. The window manager answers the
    // raise before the activation, so once the window is active it lies on
    // top and is painted there.
    QWindow* window = windowHandle();
    if (!window) return;
    const auto start = std::chrono::steady_clock::now();
    while (!window->isActive() && isVisible() && std::chrono::steady_clock::now() - start < kActivationTimeout) {
        QCoreApplication::processEvents(kWindowSystemOnly);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (isVisible()) repaint();
}

void TForm_Kopieren::waitUntilExposed(bool restored) {
    QWindow* window = windowHandle();
    if (!window) return;
    ExposureCounter exposures(*window);
    const auto start = std::chrono::steady_clock::now();
    const auto handleWindowSystemEvents = [&] {
        QCoreApplication::processEvents(kWindowSystemOnly);
        return std::chrono::steady_clock::now() - start < kExposureTimeout && isVisible();
    };
    while (!window->isExposed() && handleWindowSystemEvents()) {
        // Iconified by the window manager while it was being shown.
        if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!restored) return;
    // A window manager brings an iconified window back with an animation
    // (openbox moves it up from the bottom of the screen): the window is
    // mapped at its start, but exposed on the screen only once the window
    // manager has put it in place, which takes longer the busier the machine
    // is. What the window painted meanwhile is lost there; it is painted anew
    // until that second exposure has come.
    while (exposures.count() < 2 && handleWindowSystemEvents()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        repaint();
    }
    repaint();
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

void TForm_Kopieren::closeEvent(QCloseEvent* event) { event->ignore(); }

void TForm_Kopieren::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

}  // namespace vu
