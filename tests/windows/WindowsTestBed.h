// The program's five windows over a temporary data directory, with a
// scripted message dialog and a clock whose waits return at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/BackupJob.h"
#include "catalogue/ProgramSettings.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/FakeClock.h"
#include "support/ScriptedUserInterface.h"
#include "support/TempDir.h"
#include "ui/ProgramServices.h"
#include "ui/ProgramWindows.h"

namespace vu::test {

// Makes the application object before the first test.
void ensureApplication();

// Gives the process's current directory back at the end of a test; the
// chooser moves it.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
    ~CurrentDirectoryGuard() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

void writeSettings(const std::string& dataDir, bool autoStart, bool writeProtocol = false);
void writeJobs(const std::string& dataDir, const std::vector<TBackupJob>& jobs);

class WindowsTestBed {
public:
    WindowsTestBed();
    ~WindowsTestBed();

    // Creates the windows in the data directory (which fixes DataDir) and
    // shows the main window, which runs Start.
    void start();

    CurrentDirectoryGuard cwd;
    TempDir data;
    PosixFileSystem fs;
    FakeClock clock;
    ScriptedUserInterface script;  // answers every message dialog
    std::unique_ptr<ProgramServices> services;
    std::unique_ptr<ProgramWindows> windows;
};

}  // namespace vu::test
