/*
 * Records the calls made to the user interface in events, in order, and then runs the matching
 * hook where one is set, before returning to the caller. Clearing the view empties lines but
 * leaves events alone.
 */
#include "support/ScriptedUserInterface.h"

namespace vu::test {

void ScriptedUserInterface::clearProgressView() {
    lines.clear();
    events.push_back("clear");
}

void ScriptedUserInterface::showProgressWindow() {
    windowVisible = true;
    events.push_back("show");
}

void ScriptedUserInterface::closeProgressWindow() {
    windowVisible = false;
    events.push_back("close");
}

void ScriptedUserInterface::appendReportLine(const std::string& text) {
    lines.push_back(text);
    events.push_back("line");
    if (onLine) onLine(text);
}

DialogResult ScriptedUserInterface::showMessage(const DialogRequest& request) {
    shownDialogs.push_back({request.text, request.type, request.buttons, request.topic, request.subject});
    events.push_back("dialog");
    // The hook runs before answers is looked at, so it can still queue the answer to this very
    // dialog.
    if (onDialog) onDialog(shownDialogs.back());
    if (answers.empty()) return dialogDefaultButton(request.buttons);
    const DialogResult r = answers.front();
    answers.pop_front();
    return r;
}

void ScriptedUserInterface::beforeBlockingStep() {
    events.push_back("block");
    if (onBlockingStep) onBlockingStep();
}

void ScriptedUserInterface::processPendingEvents() {
    ++pumpCount;
    events.push_back("pump");
    if (onPump) onPump();
}

}  // namespace vu::test
