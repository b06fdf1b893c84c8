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

DialogResult ScriptedUserInterface::messageDialog(const std::string& text, DialogType type, unsigned buttons) {
    dialogs.push_back({text, type, buttons});
    events.push_back("dialog");
    if (answers.empty()) return dialogDefaultButton(buttons);
    const DialogResult r = answers.front();
    answers.pop_front();
    return r;
}

void ScriptedUserInterface::processPendingEvents() {
    ++pumpCount;
    events.push_back("pump");
    if (onPump) onPump();
}

}  // namespace vu::test
