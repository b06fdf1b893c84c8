// The user interface of the headless runner: report lines on standard output,
// everything a dialog would say on standard error, and no question ever
// waits for a person.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/Console.h"
#include "platform/UserInterface.h"

namespace vu {

// How much a line of the runner matters to a log that sorts by priority.
enum class LinePriority { Normal, Warning, Error };

// What goes in front of a line of that priority: on a stream to the
// journal the syslog level ("<3>" error, "<4>" warning), which the journal
// takes as the line's priority; nothing elsewhere, or for a normal line.
const char* priorityPrefix(LinePriority priority, bool journal);

// A whole line for a stream, with its line end: the priority's prefix in
// front where the stream goes to the journal. The journal takes every line
// by itself, so there a line break inside the text (a name may hold one) is
// followed by the prefix again, "<6>" for a normal line, and what follows
// the break can never set a priority of its own.
std::string consoleLine(std::string_view text, LinePriority priority, bool journal);

// The priority of a report line, by the fixed words it begins with.
LinePriority reportLinePriority(std::string_view line);

class ConsoleUserInterface final : public IUserInterface, private IMessageDialog {
public:
    // replaceAll answers the overwrite question with "A&lle Ja"; otherwise it
    // is answered "&Nein" and the file kept is named on err.
    ConsoleUserInterface(bool replaceAll, std::FILE* out, std::FILE* err);
    ~ConsoleUserInterface() override;
    ConsoleUserInterface(const ConsoleUserInterface&) = delete;
    ConsoleUserInterface& operator=(const ConsoleUserInterface&) = delete;

    void clearProgressView() override {}
    void showProgressWindow() override;
    void closeProgressWindow() override;
    void appendReportLine(const std::string& text) override;
    double closingPauseSeconds() const override { return 0; }
    IMessageDialog& dialogs() override { return *this; }
    void processPendingEvents() override {}
    void directoryNotRead(const std::string& directory, const std::string& reason) override;
    // On standard output, where it tells the runs in one log apart.
    void runFrameLine(const std::string& line) override;

    // A line on standard error, after what standard output holds, with the
    // journal's priority in front where err goes to the journal.
    void writeError(const std::string& text, LinePriority priority);
    void targetDriveMissing(const std::string& targetDir, const std::string& drive) override;

    // Runs when the run shows its progress window, that is once the run has
    // set its state and before its first job.
    std::function<void()> onShow;

private:
    DialogResult showMessage(const DialogRequest& request) override;

    // A line on out, whole, with the journal's priority in front where out
    // goes to the journal.
    void writeLine(const std::string& text, LinePriority priority);

    // Writes what out holds every half second, when it holds anything, so
    // that a log or a pipe sees a line soon even while a large file is
    // being copied, and a run over many files still writes in large blocks.
    void flushPeriodically();

    bool replaceAll_;
    std::FILE* out_;
    std::FILE* err_;
    bool outToJournal_;
    bool errToJournal_;
    std::atomic<bool> unflushed_{false};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread flusher_;
};

}  // namespace vu
