// The process's console as the headless runner uses it: its standard
// streams, whether a person or a log reads them, and the user's interrupt.
#pragma once

#include <cstdio>

namespace vu {

// Gives every standard stream that the process was started without (closed)
// the null device: otherwise the first file the process opens would take
// the stream's place, and what is said on that stream would go into that
// file. To be called before anything is opened.
void openClosedStandardStreams();

// True when stream leads to a terminal, where a person reads each line as
// it comes.
bool isTerminal(std::FILE* stream);

// True when stream goes to the systemd journal: JOURNAL_STREAM, which
// systemd sets for a service, names the device and inode of the stream it
// connected, and stream is that one (and not, say, a file that a command
// inside the service sent its output to). Always false where there is no
// such journal.
bool goesToJournal(std::FILE* stream);

// Holds stream against the writes of other threads while it lives, so that
// the parts written meanwhile stay together (a flush from another thread
// included).
class StreamLock {
public:
    explicit StreamLock(std::FILE* stream);
    ~StreamLock();
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    std::FILE* stream_;
};

// What the user's interrupt calls. It runs where next to nothing may be
// called (a signal handler on POSIX, a thread of the system's own on
// Windows): it may only load and store lock-free atomics.
using InterruptHandler = void (*)() noexcept;

// From the call on, every interrupt of the user (Ctrl+C, a request to
// terminate the process) calls onInterrupt, on whichever thread the system
// delivers it to, and the process goes on; calls that it interrupts resume.
// A write to a stream whose reader has gone fails instead of ending the
// process.
void catchInterrupts(InterruptHandler onInterrupt);

}  // namespace vu
