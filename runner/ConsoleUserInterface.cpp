#include "runner/ConsoleUserInterface.h"

#include <string_view>

namespace vu {
namespace {

constexpr std::string_view kQuestionStart = "Datei ";
constexpr std::string_view kQuestionEnd = " existiert. Datei Ersetzen ?";

// The file name inside the overwrite question, or the whole text should it
// ever read differently.
std::string_view questionedName(std::string_view text) {
    if (text.size() >= kQuestionStart.size() + kQuestionEnd.size() && text.starts_with(kQuestionStart) &&
        text.ends_with(kQuestionEnd))
        return text.substr(kQuestionStart.size(), text.size() - kQuestionStart.size() - kQuestionEnd.size());
    return text;
}

}  // namespace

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

DialogResult ConsoleUserInterface::messageDialog(const std::string& text, DialogType type, unsigned buttons) {
    // Only the overwrite question offers "A&lle Ja".
    if (buttons & mbYesToAll) {
        if (replaceAll_) return DialogResult::YesToAll;
        writeError("Nicht ersetzt, Zieldatei existiert: " + std::string(questionedName(text)));
        return DialogResult::No;
    }
    // The copy-error dialog and the size warning: said, acknowledged, and the
    // run goes on. Any other question gets its Escape answer, which changes nothing.
    writeError(std::string(dialogCaption(type)) + ": " + text);
    return (buttons & mbOK) ? DialogResult::OK : dialogEscapeButton(buttons);
}

}  // namespace vu
