/*
 * Creates the five windows and owns them, while each global Form_ pointer only refers to its
 * window and is set right after that window is built.
 */
#include "ui/ProgramWindows.h"

#include "ui/Autostart.h"
#include "ui/Backup.h"
#include "ui/Info.h"
#include "ui/Kopieren.h"
#include "ui/Suche.h"

namespace vu {

ProgramWindows::ProgramWindows(ProgramServices& services) {
    backup_ = std::make_unique<TForm_Backup>(services);
    Form_Backup = backup_.get();
    suche_ = std::make_unique<TForm_V_Suche>();
    Form_V_Suche = suche_.get();
    kopieren_ = std::make_unique<TForm_Kopieren>(services.dialogs);
    Form_Kopieren = kopieren_.get();
    autostart_ = std::make_unique<TForm_Autostart>();
    Form_Autostart = autostart_.get();
    info_ = std::make_unique<TForm_Info>();
    Form_Info = info_.get();
}

// Resets by hand because members left to themselves are destroyed in reverse order of declaration,
// which would take the progress window before the main one.
ProgramWindows::~ProgramWindows() {
    // The main window goes first: its engine reports into the progress window.
    backup_.reset();
    Form_Backup = nullptr;
    info_.reset();
    Form_Info = nullptr;
    autostart_.reset();
    Form_Autostart = nullptr;
    kopieren_.reset();
    Form_Kopieren = nullptr;
    suche_.reset();
    Form_V_Suche = nullptr;
}

}  // namespace vu
