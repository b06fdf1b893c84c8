// The progress window "Backup" of a run: the newest report lines and the
// cancel button. It is the engine's user interface while a run works.
#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/UserInterface.h"

class QPlainTextEdit;
class QPushButton;

namespace vu {

class BackupEngine;

// The lines of the progress view by the display-line rule: before a line is
// added, the first display line goes when more than 25 are held; a line
// longer than the view is wide counts as several display lines. The split of
// a line into display lines is given, so that the rule follows the view's own
// wrapping.
class ProgressLines {
public:
    static constexpr int kMaxDisplayLines = 26;
    // The number of display lines a text wraps into (an empty line is one),
    // and where firstLength is given the length in characters of the first.
    using WrapFunction = std::function<int(const QString& text, int* firstLength)>;

    explicit ProgressLines(WrapFunction wrap) : wrap_(std::move(wrap)) {}
    void clear();
    void append(const QString& text);
    const std::deque<QString>& lines() const { return lines_; }
    // The place of the first line among all lines appended since the last
    // clear, and a number that changes at each clear: what a view needs to
    // bring itself up to date by the change alone.
    std::uint64_t firstIndex() const { return firstIndex_; }
    std::uint64_t clearCount() const { return clearCount_; }
    int displayLineCount() const { return displayLines_; }
    QString text() const;

private:
    void removeFirstDisplayLine();
    WrapFunction wrap_;
    std::deque<QString> lines_;
    std::deque<int> counts_;  // display lines of each line
    int displayLines_ = 0;
    std::uint64_t firstIndex_ = 0;
    std::uint64_t clearCount_ = 0;
};

class TForm_Kopieren : public QDialog, public IUserInterface {
    Q_OBJECT
public:
    explicit TForm_Kopieren(IMessageDialog& dialogs, QWidget* parent = nullptr);
    ~TForm_Kopieren() override;

    // The engine whose run this window shows and cancels.
    void setEngine(BackupEngine* engine) { engine_ = engine; }

    QPlainTextEdit* Memo1;
    QPushButton* Button1;

    void Button1Click();

    // The engine's user interface.
    void clearProgressView() override;
    void showProgressWindow() override;
    void closeProgressWindow() override;
    void appendReportLine(const std::string& text) override;
    double closingPauseSeconds() const override { return 3; }
    IMessageDialog& dialogs() override { return dialogs_; }
    void processPendingEvents() override;
    // Once shown, the window paints at once, also while the run handles no
    // events: the view brought up to date is on the screen while the run blocks.
    void beforeBlockingStep() override { refreshView(); }

    const ProgressLines& progressLines() const { return lines_; }
    // Brings Memo1 up to date with the lines and paints it at once.
    void refreshView();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}

private:
    // The program's dialog, with the view brought up to date before the
    // dialog blocks the run.
    class RefreshingDialogs final : public IMessageDialog {
    public:
        RefreshingDialogs(TForm_Kopieren& window, IMessageDialog& dialogs) : window_(window), dialogs_(dialogs) {}
        DialogResult showMessage(const DialogRequest& request) override;

    private:
        TForm_Kopieren& window_;
        IMessageDialog& dialogs_;
    };

    // Handles the window system's events, but no input and no timer, until
    // the shown window is exposed, so that it can paint; when it comes back
    // from being iconified, until the window manager has put it in place.
    void waitUntilExposed(bool restored);
    // The same until the window manager has raised and activated the window,
    // which is then painted where it lies on top.
    void waitUntilRaised();
    int wrap(const QString& text, int* firstLength);
    // Brings Memo1's text in line with the lines.
    void updateMemo();
    // The view's text width and font, measured once a run for the quick
    // count of a short line.
    void measureView();
    qreal textWidth_ = 0;
    qreal advance_ = 0;
    bool fixedPitch_ = false;

    RefreshingDialogs dialogs_;
    BackupEngine* engine_ = nullptr;
    ProgressLines lines_;
    bool viewStale_ = false;
    // What Memo1 shows, in the terms of ProgressLines: its first line's
    // index, the number of lines and the clear they belong to.
    std::uint64_t shownFirst_ = 0;
    std::size_t shownCount_ = 0;
    std::uint64_t shownClear_ = ~std::uint64_t{0};
    std::chrono::steady_clock::time_point lastRefresh_{};
};

extern TForm_Kopieren* Form_Kopieren;

}  // namespace vu
