#include "runner/ConsoleUserInterface.h"

#include <unistd.h>

#include <chrono>

namespace vu {
namespace {

constexpr auto kFlushInterval = std::chrono::milliseconds(500);
// Large enough that a run over many small files writes its lines in few calls.
constexpr std::size_t kOutputBufferSize = 64 * 1024;

}  // namespace

ConsoleUserInterface::ConsoleUserInterface(bool replaceAll, std::FILE* out, std::FILE* err)
    : replaceAll_(replaceAll), out_(out), err_(err) {
    // Someone at a terminal sees every line at once; a pipe or a file gets
    // them at least every half second.
    if (::isatty(::fileno(out_))) {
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

void ConsoleUserInterface::appendReportLine(const std::string& text) {
    // Held for the whole line, so that a flush in between cannot send the
    // text without its line end.
    ::flockfile(out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    ::funlockfile(out_);
    unflushed_.store(true, std::memory_order_relaxed);
}

void ConsoleUserInterface::writeError(const std::string& text) {
    std::fflush(out_);
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fputc('\n', err_);
}

void ConsoleUserInterface::directoryNotRead(const std::string& directory, const std::string& reason) {
    writeError("Nicht gesichert, Verzeichnis nicht lesbar: " + directory + " (" + reason + ")");
}

void ConsoleUserInterface::targetDriveMissing(const std::string& targetDir, const std::string& drive) {
    writeError("Nicht gesichert, Laufwerk nicht eingehängt: " + drive + " (Zielverzeichnis " + targetDir + ")");
}

DialogResult ConsoleUserInterface::showMessage(const DialogRequest& request) {
    switch (request.topic) {
    case DialogTopic::ReplaceTarget:
        if (replaceAll_) return DialogResult::YesToAll;
        writeError("Nicht ersetzt, Zieldatei existiert: " + request.subject);
        return DialogResult::No;
    case DialogTopic::CancelRun:
        // Only a signal cancels a headless run; the question itself changes nothing.
        return DialogResult::No;
    default:
        // The copy-error dialog and the size warning: said, acknowledged, and
        // the run goes on. Any other question gets its Escape answer, which
        // changes nothing.
        writeError(std::string(dialogCaption(request.type)) + ": " + request.text);
        return (request.buttons & mbOK) ? DialogResult::OK : dialogEscapeButton(request.buttons);
    }
}

}  // namespace vu
