/*
 * Maps a dialog's type and button bits to its German caption and labels, and to its default and
 * Escape buttons; no state is kept, so the calls need no order.
 */
#include "platform/MessageDialog.h"

namespace vu {

const char* dialogCaption(DialogType type) {
    switch (type) {
    case DialogType::Warning: return "Warnung";
    case DialogType::Error: return "Fehler";
    case DialogType::Information: return "Information";
    case DialogType::Confirmation: return "Bestätigung";
    }
    return "";
}

DialogResult dialogDefaultButton(unsigned buttons) {
    // Both bits are needed: mbYes | mbNo | mbDefaultNo gives No, while mbDefaultNo without mbNo is
    // ignored and the choice falls through.
    if ((buttons & mbDefaultNo) && (buttons & mbNo)) return DialogResult::No;
    return (buttons & mbOK) ? DialogResult::OK : DialogResult::Yes;
}

DialogResult dialogEscapeButton(unsigned buttons) {
    return (buttons & mbNo) ? DialogResult::No : DialogResult::OK;
}

const char* dialogButtonText(DialogResult button) {
    switch (button) {
    case DialogResult::Yes: return "&Ja";
    case DialogResult::No: return "&Nein";
    case DialogResult::OK: return "OK";
    case DialogResult::YesToAll: return "A&lle Ja";
    case DialogResult::Closed: return "";
    }
    return "";
}

}  // namespace vu
