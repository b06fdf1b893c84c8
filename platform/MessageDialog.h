// The program's one kind of message dialog: modal, centred on the screen,
// caption and icon by its type. The engine, the main window and the error
// report all ask through IMessageDialog, so that the program shows its Qt
// dialog, the headless runner answers on its own and a test answers from a
// script.
#pragma once

#include <string>

namespace vu {

enum class DialogType { Warning, Error, Information, Confirmation };

// Buttons of a message dialog, combined as a bit set; shown in the order
// Yes, No, OK, YesToAll.
enum DialogButtons : unsigned {
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbYesToAll = 8,
    // No button: with mbNo it makes "&Nein" the default button, for a
    // question whose "&Ja" would destroy data.
    mbDefaultNo = 0x100,
};

// The button chosen, or Closed when the dialog was closed by its close box.
enum class DialogResult { Yes, No, OK, YesToAll, Closed };

// What a dialog is about. Whoever answers without a person (the runner, a
// test script) decides by this, never by the German text.
enum class DialogTopic {
    General,          // any message of the windows
    ReplaceTarget,    // "Datei … existiert. Datei Ersetzen ?"; subject: the target path
    CopyFailed,       // "Datei <…> Kopierbefehl fehlgeschlagen !!!"; subject: the target path
    ProtocolTooLarge, // "Protokolldatei > … KB !"; subject: the protocol's path
    CancelRun,        // "Datensicherung wirklich abbrechen?"
    ErrorReport,      // an error that ended an event handler; caption is the application title
};

struct DialogRequest {
    std::string text;
    DialogType type = DialogType::Information;
    unsigned buttons = mbOK;
    DialogTopic topic = DialogTopic::General;
    std::string subject;
};

class IMessageDialog {
public:
    virtual ~IMessageDialog() = default;
    // Shows the dialog and waits for the answer.
    virtual DialogResult showMessage(const DialogRequest& request) = 0;
};

// The dialog's caption for its type: "Warnung", "Fehler", "Information", "Bestätigung".
const char* dialogCaption(DialogType type);
// The default button: "&Nein" when asked for by mbDefaultNo, else "OK" when
// present, else "&Ja".
DialogResult dialogDefaultButton(unsigned buttons);
// The Escape button: "&Nein" when present, else "OK".
DialogResult dialogEscapeButton(unsigned buttons);
// "&Ja", "&Nein", "OK", "A&lle Ja".
const char* dialogButtonText(DialogResult button);

}  // namespace vu
