// The five windows of the program, created once in their order and kept
// until the end: the main window first (it fixes the data directory while no
// other window exists), then the chooser, the progress window, the countdown
// and the program information.
#pragma once

#include <memory>

#include "ui/ProgramServices.h"

namespace vu {

class TForm_Backup;
class TForm_V_Suche;
class TForm_Kopieren;
class TForm_Autostart;
class TForm_Info;

class ProgramWindows {
public:
    explicit ProgramWindows(ProgramServices& services);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    TForm_Backup& main() { return *backup_; }

private:
    std::unique_ptr<TForm_Backup> backup_;
    std::unique_ptr<TForm_V_Suche> suche_;
    std::unique_ptr<TForm_Kopieren> kopieren_;
    std::unique_ptr<TForm_Autostart> autostart_;
    std::unique_ptr<TForm_Info> info_;
};

}  // namespace vu
