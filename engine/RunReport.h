// The report of a run: every line shown to the user interface and, while the
// run writes its protocol, to the protocol file in the data directory, framed
// there by the block's header with the start time and its end line. Owns the
// protocol file from the open of a run's block to its close.
#pragma once

#include <memory>
#include <string>

#include "catalogue/ProgramSettings.h"
#include "platform/Clock.h"
#include "platform/DateTimeText.h"
#include "platform/FileSystem.h"
#include "platform/UserInterface.h"

namespace vu {

inline constexpr const char* kProtocolFileName = "VU_Dadavizavsprotokoll.txt";

class RunReport {
public:
    RunReport(IFileSystem& fs, IClock& clock, IUserInterface& ui, DateTimeFormat dateTimeFormat,
              const std::string& dataDir);
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // The frame of a run's report. The start takes whether the protocol is
    // written from WriteProtocol, once: a change of the setting meanwhile
    // does not reach the running run. With the protocol it opens the block
    // (OpenProtocol), without it gives the user interface the start line
    // alone; the end closes the block (CloseProtocol) or gives the end line.
    // throws EInOutError
    void beginRun(const TProgramSettings& settings);
    // throws EInOutError
    void endRun();
    // After an error that ended the run early: the protocol file is let go
    // without its end lines, keeping what the lines before the error wrote,
    // so that a later run can open it again; further lines only show.
    void abandonRun() noexcept;

    // Shows the line in the progress view and, while the protocol is
    // written, writes it there with one blank in front.
    // throws EInOutError
    void ReportLine(const std::string& Text);

    // Opens the protocol file (created when missing, cut to length 0 under
    // ReplaceProtocol, else appended to), warns once it has grown beyond
    // WarnSizeKB, and writes the block's header and start line.
    // throws EInOutError
    void OpenProtocol(const TProgramSettings& settings);
    // Writes the block's end line and the line of one blank, and closes the
    // file; nothing when no file is open.
    // throws EInOutError
    void CloseProtocol();

    // Whether report lines go to the protocol file (ProtocolActive).
    bool protocolActive() const { return protocolActive_; }
    void setProtocolActive(bool active) { protocolActive_ = active; }
    // Whether the protocol file is open (ProtocolFile).
    bool protocolOpen() const { return file_ != nullptr; }

private:
    IFileSystem& fs_;
    IClock& clock_;
    IUserInterface& ui_;
    const DateTimeFormat dateTimeFormat_;
    const std::string protocolPath_;
    bool protocolActive_ = false;
    std::unique_ptr<ITextFile> file_;
    // The protocol's form of the last report line, kept from line to line
    // rather than made for each.
    std::string protocolLine_;

    // The date-and-time text of the current local time.
    std::string nowText() const;
    // The block's "*Start: " and "*Ende:  " lines for the current time.
    std::string startLine() const;
    std::string endLine() const;
};

}  // namespace vu
