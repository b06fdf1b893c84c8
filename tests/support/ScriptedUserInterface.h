// A user interface for tests: records every report line and dialog, answers
// dialogs from a script, and runs a hook at each "handle pending events".
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/UserInterface.h"

namespace vu::test {

struct DialogCall {
    std::string text;
    DialogType type;
    unsigned buttons;
    DialogTopic topic;
    std::string subject;
};

class ScriptedUserInterface final : public IUserInterface, public IMessageDialog {
public:
    void clearProgressView() override;
    void showProgressWindow() override;
    void closeProgressWindow() override;
    void appendReportLine(const std::string& text) override;
    double closingPauseSeconds() const override { return closingPause; }
    IMessageDialog& dialogs() override { return *this; }
    DialogResult showMessage(const DialogRequest& request) override;
    void processPendingEvents() override;
    void beforeBlockingStep() override;
    void runFrameLine(const std::string& line) override { frameLines.push_back(line); }
    void directoryNotRead(const std::string& directory, const std::string& reason) override {
        unreadDirectories.push_back(directory + ": " + reason);
    }

    // Answers for the next dialogs, in order; when the script is empty a dialog
    // gets its default button.
    void answer(DialogResult result) { answers.push_back(result); }

    std::deque<DialogResult> answers;
    std::vector<std::string> lines;      // every report line since the last clear
    std::vector<std::string> frameLines;  // every "*Start: " and "*Ende:  " line given
    std::vector<DialogCall> shownDialogs;  // every dialog shown
    // Every source directory given as not read, as the system names it, with the reason.
    std::vector<std::string> unreadDirectories;
    // "clear", "show", "close", "pump", "line", "dialog", "block" in order
    std::vector<std::string> events;
    int pumpCount = 0;
    bool windowVisible = false;
    // The pause of a finished run's last lines, as the progress window keeps it.
    double closingPause = 3;
    // Runs at each processPendingEvents, e.g. to cancel a run.
    std::function<void()> onPump;
    // Runs at each report line.
    std::function<void(const std::string&)> onLine;
    // Runs before the run blocks without handling events (the closing sync, a wait).
    std::function<void()> onBlockingStep;
    // Runs while a dialog is open, before it is answered.
    std::function<void(const DialogCall&)> onDialog;
};

}  // namespace vu::test
