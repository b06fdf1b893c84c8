#include "runner/ConsoleUserInterface.h"

#include <chrono>

namespace vu {
namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(500);
// Large enough that a run over many small files writes its lines in few calls.
constexpr std::size_t kOutputBufferSize = 64 * 1024;

// The report lines that tell of a failure or a cancel, by their fixed
// beginning. Every line that carries a name has its fixed words first, so a
// file or job name can never make a line one of these. The first match counts.
constexpr struct {
    std::string_view start;
    LinePriority priority;
} kReportLinePriorities[] = {
    // target directory not made, source directory not read, copies not saved
    {"   #### ", LinePriority::Error},
    // copy failed, source or target file not reached
    {"    ###", LinePriority::Error},
    {"    ...Quelldatei: Archivbit-Fehler!", LinePriority::Error},
    {"!!!!! ABBRUCH durch den Bediener", LinePriority::Warning},
    // a job not run: no directory given, or source and target the same
    {"!!!!! ", LinePriority::Error},
};

}  // namespace

const char* priorityPrefix(LinePriority priority, bool journal) {
    if (!journal) return "";
    switch (priority) {
    case LinePriority::Error: return "<3>";
    case LinePriority::Warning: return "<4>";
    default: return "";
    }
}

std::string consoleLine(std::string_view text, LinePriority priority, bool journal) {
    std::string line = priorityPrefix(priority, journal);
    line.reserve(line.size() + text.size() + 1);
    if (!journal || text.find('\n') == std::string_view::npos) {
        line += text;
    } else {
        const char* const again = priority == LinePriority::Normal ? "<6>" : priorityPrefix(priority, journal);
        for (const char c : text) {
            line += c;
            if (c == '\n') line += again;
        }
    }
    line += '\n';
    return line;
}

LinePriority reportLinePriority(std::string_view line) {
    for (const auto& kind : kReportLinePriorities)
        if (line.starts_with(kind.start)) return kind.priority;
    return LinePriority::Normal;
}

ConsoleUserInterface::ConsoleUserInterface(bool replaceAll, std::FILE* out, std::FILE* err)
    : replaceAll_(replaceAll),
      out_(out),
      err_(err),
      outToJournal_(goesToJournal(out)),
      errToJournal_(goesToJournal(err)) {
    // Someone at a terminal sees every line at once; a pipe or a file gets
    // them at least every half second.
    if (isTerminal(out_)) {
        std::setvbuf(out_, nullptr, _IOLBF, 0);
    } else {
        std::setvbuf(out_, nullptr, _IOFBF, kOutputBufferSize);
        flusher_ = std::thread([this] { flushPeriodically(); });
    }
}

ConsoleUserInterface::~ConsoleUserInterface() {
    if (flusher_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_one();
        flusher_.join();
    }
    std::fflush(out_);
}

void ConsoleUserInterface::flushPeriodically() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.wait_for(lock, kFlushInterval, [this] { return stopping_; })) {
        // The stream keeps its own lock, so the lines written meanwhile by
        // the run are not cut.
        if (unflushed_.exchange(false)) std::fflush(out_);
    }
}

void ConsoleUserInterface::showProgressWindow() {
    if (onShow) onShow();
}

void ConsoleUserInterface::closeProgressWindow() { std::fflush(out_); }

void ConsoleUserInterface::writeLine(const std::string& text, LinePriority priority) {
    // The whole line in one call, or the stream held for it, so that a flush
    // in between cannot send the text without its line end.
    if (outToJournal_) {
        const std::string line = consoleLine(text, priority, true);
        std::fwrite(line.data(), 1, line.size(), out_);
    } else {
        const StreamLock whole(out_);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fputc('\n', out_);
    }
    unflushed_.store(true, std::memory_order_relaxed);
}

void ConsoleUserInterface::appendReportLine(const std::string& text) {
    writeLine(text, outToJournal_ ? reportLinePriority(text) : LinePriority::Normal);
}

void ConsoleUserInterface::runFrameLine(const std::string& line) { writeLine(line, LinePriority::Normal); }

void ConsoleUserInterface::writeError(const std::string& text, LinePriority priority) {
    // Standard output is buffered and standard error is not; flushing first
    // keeps the two in order where both go to one log.
    std::fflush(out_);
    // In one piece: standard error has no buffer that would join the parts.
    const std::string line = consoleLine(text, priority, errToJournal_);
    std::fwrite(line.data(), 1, line.size(), err_);
    // Where the C runtime buffers standard error too (Windows' does on a
    // pipe), the line goes out now all the same.
    std::fflush(err_);
}

void ConsoleUserInterface::directoryNotRead(const std::string& directory, const std::string& reason) {
    writeError("Nicht gesichert, Verzeichnis nicht lesbar: " + directory + " (" + reason + ")", LinePriority::Error);
}

void ConsoleUserInterface::targetDriveMissing(const std::string& targetDir, const std::string& drive) {
    writeError("Nicht gesichert, Laufwerk nicht eingehängt: " + drive + " (Zielverzeichnis " + targetDir + ")",
               LinePriority::Error);
}

DialogResult ConsoleUserInterface::showMessage(const DialogRequest& request) {
    switch (request.topic) {
    case DialogTopic::ReplaceTarget:
        if (replaceAll_) return DialogResult::YesToAll;
        writeError("Nicht ersetzt, Zieldatei existiert: " + request.subject, LinePriority::Warning);
        return DialogResult::No;
    case DialogTopic::CancelRun:
        // Only a signal cancels a headless run; the question itself changes nothing.
        return DialogResult::No;
    default:
        // The copy-error dialog and the size warning: said, acknowledged, and
        // the run goes on. Any other question gets its Escape answer, which
        // changes nothing.
        writeError(std::string(dialogCaption(request.type)) + ": " + request.text,
                   request.type == DialogType::Error     ? LinePriority::Error
                   : request.type == DialogType::Warning ? LinePriority::Warning
                                                         : LinePriority::Normal);
        return (request.buttons & mbOK) ? DialogResult::OK : dialogEscapeButton(request.buttons);
    }
}

}  // namespace vu
