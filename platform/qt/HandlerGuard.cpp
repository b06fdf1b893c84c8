#include "platform/qt/HandlerGuard.h"

#include <cstdio>

#include "platform/Errors.h"

namespace vu {
namespace {

IMessageDialog* gErrorReportDialog = nullptr;

}  // namespace

void setErrorReportDialog(IMessageDialog* dialog) { gErrorReportDialog = dialog; }
IMessageDialog* errorReportDialog() { return gErrorReportDialog; }

void reportHandlerError(std::exception_ptr error) noexcept {
    try {
        const std::string text = errorMessageText(error);
        if (!gErrorReportDialog) {
            std::fprintf(stderr, "VU-Dadavizav: %s\n", text.c_str());
            return;
        }
        gErrorReportDialog->showMessage({.text = text,
                                         .type = DialogType::Error,
                                         .buttons = mbOK,
                                         .topic = DialogTopic::ErrorReport,
                                         .subject = {}});
    } catch (...) {
        // The report itself failed (no memory for the text, a dialog that
        // could not be made): nothing is left to tell the user with.
        std::fputs("VU-Dadavizav: Fehler beim Anzeigen einer Fehlermeldung\n", stderr);
    }
}

}  // namespace vu
