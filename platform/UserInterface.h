// The engine's seam to whoever watches a run: the progress window, the
// console of the headless runner, or a test script.
#pragma once

#include <string>

namespace vu {

enum class DialogType { Warning, Error, Information, Confirmation };

// Buttons of a message dialog, combined as a bit set.
enum DialogButtons : unsigned {
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbYesToAll = 8,
};

// The button chosen, or Closed when the dialog was closed by its close box.
enum class DialogResult { Yes, No, OK, YesToAll, Closed };

// The dialog's caption for its type: "Warnung", "Fehler", "Information", "Bestätigung".
const char* dialogCaption(DialogType type);
// The default button: "OK" when present, else "&Ja".
DialogResult dialogDefaultButton(unsigned buttons);
// The Escape button: "&Nein" when present, else "OK".
DialogResult dialogEscapeButton(unsigned buttons);
// "&Ja", "&Nein", "OK", "A&lle Ja".
const char* dialogButtonText(DialogResult button);

class IUserInterface {
public:
    virtual ~IUserInterface() = default;

    // Progress view and window.
    virtual void clearProgressView() = 0;
    virtual void showProgressWindow() = 0;
    virtual void closeProgressWindow() = 0;
    virtual void appendReportLine(const std::string& text) = 0;

    // A modal message dialog, centred on the screen, with the caption and
    // icon of its type; buttons in the order Yes, No, OK, YesToAll.
    virtual DialogResult messageDialog(const std::string& text, DialogType type, unsigned buttons) = 0;

    // Runs everything waiting in the event queue once, then returns.
    virtual void processPendingEvents() = 0;
};

}  // namespace vu
