// The progress window "Backup" of a run: the newest report lines and the
// cancel button. It is the engine's user interface while a run works.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <chrono>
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
    // The lengths, in characters, of the display lines a text wraps into;
    // never empty (an empty line is one display line).
    using WrapFunction = std::function<std::vector<int>(const QString&)>;

    explicit ProgressLines(WrapFunction wrap) : wrap_(std::move(wrap)) {}
    void clear();
    void append(const QString& text);
    const std::deque<QString>& lines() const { return lines_; }
    int displayLineCount() const { return displayLines_; }
    QString text() const;

private:
    void removeFirstDisplayLine();
    WrapFunction wrap_;
    std::deque<QString> lines_;
    std::deque<int> counts_;  // display lines of each line
    int displayLines_ = 0;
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

    void FormShow();
    void Button1Click();

    // The engine's user interface.
    void clearProgressView() override;
    void showProgressWindow() override;
    void closeProgressWindow() override;
    void appendReportLine(const std::string& text) override;
    double closingPauseSeconds() const override { return 3; }
    IMessageDialog& dialogs() override { return dialogs_; }
    void processPendingEvents() override;
    void beforeBlockingStep() override { refreshView(); }

    const ProgressLines& progressLines() const { return lines_; }
    // Brings Memo1 up to date with the lines and paints it at once.
    void refreshView();

protected:
    void showEvent(QShowEvent* event) override;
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

    std::vector<int> wrapLengths(const QString& text) const;
    // The view's font as last measured for the quick count of a short line.
    mutable QFont measuredFont_;
    mutable qreal advance_ = 0;
    mutable bool fixedPitch_ = false;

    RefreshingDialogs dialogs_;
    BackupEngine* engine_ = nullptr;
    ProgressLines lines_;
    bool viewStale_ = false;
    std::chrono::steady_clock::time_point lastRefresh_{};
};

extern TForm_Kopieren* Form_Kopieren;

}  // namespace vu
