/*
 * Sets up the program's windows over a temporary data directory for a test. Files written with
 * writeSettings and writeJobs must be there before start(), which enters the directory, builds the
 * services and then shows the main window. The application object is made once and shared by all
 * beds.
 */
#include "WindowsTestBed.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>

#include "catalogue/Catalogue.h"
#include "platform/qt/HandlerGuard.h"
#include "platform/qt/QtApplication.h"
#include "ui/Backup.h"

namespace vu::test {

namespace {

class ApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ensureApplication(); }
};

// Registered before main runs; googletest takes ownership and calls SetUp before the first test.
[[maybe_unused]] const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

void ensureApplication() {
    // Static, because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_windows";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QtApplication(argc, argv);
}

void writeSettings(const std::string& dataDir, bool autoStart, bool writeProtocol) {
    TProgramSettings settings{};
    setDefaultSettings(settings);
    settings.AutoStart = autoStart ? 1 : 0;
    settings.WriteProtocol = writeProtocol ? 1 : 0;
    std::ofstream(dataDir + "/" + kSettingsFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(&settings), sizeof settings);
}

void writeJobs(const std::string& dataDir, const std::vector<TBackupJob>& jobs) {
    std::ofstream out(dataDir + "/" + kJobFileName, std::ios::binary);
    for (const TBackupJob& job : jobs) out.write(reinterpret_cast<const char*>(&job), sizeof job);
}

WindowsTestBed::WindowsTestBed() {
    ensureApplication();
    setErrorReportDialog(&script);
}

WindowsTestBed::~WindowsTestBed() {
    // The windows hold on to the services, so they are destroyed before anything else.
    windows.reset();
    setErrorReportDialog(nullptr);
}

void WindowsTestBed::start() {
    // Has to come before the windows are made, as they take their data directory from the current
    // one.
    std::filesystem::current_path(data.path());
    services = std::make_unique<ProgramServices>(
        ProgramServices{fs, clock, script, DateTimeFormat("%d.%m.%Y", "%H:%M:%S"), NewJobDefaults{data / "quelle", data / "ziel"}});
    windows = std::make_unique<ProgramWindows>(*services);
    windows->main().show();
}

}  // namespace vu::test
