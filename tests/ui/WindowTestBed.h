// The five windows of the program on a fresh temporary data directory (the
// process's current directory while they are made), with the real file system
// behind the fault-injecting layer, a clock that records its waits and the
// dialogs answered from a script.
#pragma once

#define QTEST_QPA_MOUSE_HANDLING
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "support/EngineTestBed.h"
#include "ui/Backup.h"
#include "ui/ProgramWindows.h"

namespace vu::test {

// What the screen showed at each wait of the engine.
struct WaitSeen {
    std::chrono::milliseconds duration;
    bool progressVisible;
    QString lastLine;
};

class WatchingClock final : public IClock {
public:
    LocalDateTime now() override { return {2002, 12, 21, 14, 5, 9, 0}; }
    void sleepFor(std::chrono::milliseconds duration) override;
    std::vector<WaitSeen> waits;
    // Runs at each wait, while the engine blocks.
    std::function<void()> onWait;
};

class WindowTestBed {
public:
    WindowTestBed();
    ~WindowTestBed();

    // Makes the windows and shows the main window, which runs Start.
    TForm_Backup& start();
    TForm_Backup& main() { return windows->main(); }

    std::string path(const std::string& name) const { return tmp / name; }
    void writeJobs(const std::vector<TBackupJob>& jobs);
    void writeSettings(const TProgramSettings& settings);
    std::vector<TBackupJob> storedJobs() const;
    // The names shown in the job list, and the ticks.
    std::vector<std::string> listNames() const;
    std::vector<bool> listTicks() const;
    // The texts of the dialogs shown so far.
    std::vector<std::string> dialogTexts() const;

    // Mouse and keys on the job list.
    void clickLine(int row, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = {});
    void doubleClickLine(int row, Qt::MouseButton button);
    void clickTickBox(int row);

    TempDir tmp;
    const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& posix = platform->fileSystem();  // the host's, as the program has it
    FaultyFileSystem fs{posix};
    WatchingClock clock;
    ScriptedUserInterface script;  // its dialogs answer
    ProgramServices services{fs, clock, script, germanDateTimeFormat(), {"/quelle", "/ziel"}};
    std::unique_ptr<ProgramWindows> windows;

private:
    std::string previousDirectory_;
};

TProgramSettings defaultSettings();

// Runs action at the next handling of events that serves timers, as the
// user's input is served: at a run's handling of events after a copied file,
// not while the progress window waits to be shown.
void atFirstHandlingOfEvents(QObject* context, std::function<void()> action);

}  // namespace vu::test
