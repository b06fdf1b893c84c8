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
#include <thread>

#include "platform/UserInterface.h"

namespace vu {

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
    void targetDriveMissing(const std::string& targetDir, const std::string& drive) override;

    // Runs when the run shows its progress window, that is once the run has
    // set its state and before its first job.
    std::function<void()> onShow;

private:
    DialogResult showMessage(const DialogRequest& request) override;

    // Standard output is buffered and standard error is not; flushing first
    // keeps the two in order where both go to one log.
    void writeError(const std::string& text);

    // Writes what out holds every half second, when it holds anything, so
    // that a log or a pipe sees a line soon even while a large file is
    // being copied, and a run over many files still writes in large blocks.
    void flushPeriodically();

    bool replaceAll_;
    std::FILE* out_;
    std::FILE* err_;
    std::atomic<bool> unflushed_{false};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread flusher_;
};

}  // namespace vu
