// The engine's seam to whoever watches a run: the progress window, the
// console of the headless runner, or a test script. The engine never knows
// which one it talks to.
#pragma once

#include <string>

#include "platform/MessageDialog.h"

namespace vu {

class IUserInterface {
public:
    virtual ~IUserInterface() = default;

    // Progress view and window.
    virtual void clearProgressView() = 0;
    virtual void showProgressWindow() = 0;
    virtual void closeProgressWindow() = 0;
    virtual void appendReportLine(const std::string& text) = 0;

    // Seconds that the last lines of a finished run stay in view before the
    // window closes: 3 for the progress window, 0 where nobody looks. The
    // engine waits them without handling events.
    virtual double closingPauseSeconds() const = 0;

    // The dialogs of a run (overwrite question, copy error, size warning,
    // cancel question).
    virtual IMessageDialog& dialogs() = 0;

    // Runs everything waiting in the event queue once, then returns.
    virtual void processPendingEvents() = 0;

    // A source directory whose files the run left out because it could not
    // list it, with the German reason; the report lines have said so
    // already. For whoever keeps a record of its own beside the lines.
    virtual void directoryNotRead(const std::string& /*directory*/, const std::string& /*reason*/) {}

    // The run's start and end lines as the protocol has them, "*Start: " and
    // "*Ende:  " with the date and time, given whether the protocol is
    // written or not: for a log of its own that tells runs apart.
    virtual void runFrameLine(const std::string& /*line*/) {}

    // A job left out because the drive of its target directory is not
    // there; the report line has said so already.
    virtual void targetDriveMissing(const std::string& /*targetDir*/, const std::string& /*drive*/) {}

    // The run is about to block for a while without handling events (a wait,
    // the copy of a large file): a window brings its view up to date now, so
    // that the line of what blocks is on screen meanwhile.
    virtual void beforeBlockingStep() {}
};

}  // namespace vu
