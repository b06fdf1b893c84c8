#include "runner/ConsoleUserInterface.h"

namespace vu {
ConsoleUserInterface::ConsoleUserInterface(bool replaceAll, std::FILE* out, std::FILE* err)
    : replaceAll_(replaceAll), out_(out), err_(err) {}

void ConsoleUserInterface::showProgressWindow() {
    if (onShow) onShow();
}

void ConsoleUserInterface::closeProgressWindow() { std::fflush(out_); }

void ConsoleUserInterface::appendReportLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
}

void ConsoleUserInterface::writeError(const std::string& text) {
    std::fflush(out_);
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fputc('\n', err_);
}

DialogResult ConsoleUserInterface::showMessage(const DialogRequest& request) {
    switch (request.topic) {
    case DialogTopic::ReplaceTarget:
        if (replaceAll_) return DialogResult::YesToAll;
        writeError("Nicht ersetzt, Zieldatei existiert: " + request.subject);
        return DialogResult::No;
    case DialogTopic::CancelRun:
        // Only a signal cancels a headless run; the question itself changes nothing.
        return DialogResult::No;
    default:
        // The copy-error dialog and the size warning: said, acknowledged, and
        // the run goes on. Any other question gets its Escape answer, which
        // changes nothing.
        writeError(std::string(dialogCaption(request.type)) + ": " + request.text);
        return (request.buttons & mbOK) ? DialogResult::OK : dialogEscapeButton(request.buttons);
    }
}

}  // namespace vu
