// The console of Windows: standard streams by their handles, the interrupt
// as the console's Ctrl+C, Ctrl+Break and close events; there is no journal.
#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/Console.h"

namespace vu {
namespace {

std::atomic<InterruptHandler> gOnInterrupt{nullptr};

static_assert(std::atomic<InterruptHandler>::is_always_lock_free, "the console's thread must not take a lock");

// Windows calls this on a thread of its own for each console event. Handled
// (TRUE), the process goes on; after a close, logoff or shutdown event
// Windows ends the process once the handler returns, so the run has no time
// for more than the request to stop that the handler stores.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        if (const InterruptHandler handler = gOnInterrupt.load()) handler();
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

void openClosedStandardStreams() {
    // A process started without a standard stream has no handle for it, and
    // no file the process opens later takes the stream's place; the stream
    // is given the null device all the same, so that what is said on it
    // goes nowhere quietly instead of failing.
    const struct {
        DWORD id;
        int fd;
        const char* mode;
        std::FILE* stream;
    } standard[] = {
        {STD_INPUT_HANDLE, 0, "r", stdin}, {STD_OUTPUT_HANDLE, 1, "w", stdout}, {STD_ERROR_HANDLE, 2, "w", stderr}};
    for (const auto& s : standard) {
        const HANDLE h = ::GetStdHandle(s.id);
        if (h != nullptr && h != INVALID_HANDLE_VALUE && ::_get_osfhandle(s.fd) != -1) continue;
        if (std::freopen("NUL", s.mode, s.stream) == nullptr) continue;
        ::SetStdHandle(s.id, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(s.stream))));
    }
}

bool isTerminal(std::FILE* stream) {
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    // A console answers for its mode; a pipe, a file or NUL does not.
    return h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

bool goesToJournal(std::FILE*) { return false; }

StreamLock::StreamLock(std::FILE* stream) : stream_(stream) { ::_lock_file(stream_); }

StreamLock::~StreamLock() { ::_unlock_file(stream_); }

void catchInterrupts(InterruptHandler onInterrupt) {
    gOnInterrupt.store(onInterrupt);
    // A process started with Ctrl+C ignored (by a parent that wanted so)
    // takes it back: the user's interrupt must reach the run.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // A write to a pipe whose reader has gone fails with an error on
    // Windows; there is no signal to ignore.
}

}  // namespace vu
