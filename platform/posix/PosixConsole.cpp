// The console of a POSIX host: standard streams by their descriptors, the
// interrupt as SIGINT and SIGTERM, and systemd's journal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>

#include "platform/Console.h"

namespace vu {
namespace {

std::atomic<InterruptHandler> gOnInterrupt{nullptr};

static_assert(std::atomic<InterruptHandler>::is_always_lock_free, "the signal handler must not take a lock");

extern "C" void onInterruptSignal(int) {
    if (const InterruptHandler handler = gOnInterrupt.load()) handler();
}

}  // namespace

void openClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, the ones below being open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

bool goesToJournal(std::FILE* stream) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (!value) return false;
    uintmax_t device = 0, inode = 0;
    char end = 0;
    if (std::sscanf(value, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &end) != 2) return false;
    struct stat st {};
    return ::fstat(::fileno(stream), &st) == 0 && static_cast<uintmax_t>(st.st_dev) == device &&
           static_cast<uintmax_t>(st.st_ino) == inode;
}

StreamLock::StreamLock(std::FILE* stream) : stream_(stream) { ::flockfile(stream_); }

StreamLock::~StreamLock() { ::funlockfile(stream_); }

void catchInterrupts(InterruptHandler onInterrupt) {
    gOnInterrupt.store(onInterrupt);
    struct sigaction action {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    // The process goes on after the signal; interrupted calls resume instead
    // of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of standard output that went away must not end the process
    // halfway through what it writes.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace vu
