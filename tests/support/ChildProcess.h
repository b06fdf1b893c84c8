// A program of the build started as a process of its own, with its standard
// output and error on pipes, for the tests of the programs as processes.
// One side for POSIX, one for Windows (tests/support/posix/, win32/).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vu::test {

class ChildProcess {
public:
    struct Options {
        // Standard error into the pipe of standard output, as where both
        // are sent to one log.
        bool oneStream = false;
        // POSIX: the user and group the process runs as, without
        // supplementary groups.
        std::optional<std::pair<unsigned, unsigned>> user;
        // POSIX: JOURNAL_STREAM's value; "PIPE" stands for the device and
        // inode of the pipe of standard output.
        std::optional<std::string> journalStream;
    };

    // program with its arguments, in cwd (the test's own when empty).
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 const Options& options);
    // A process still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output up to the end of its first line not read yet;
    // blocks until it is there.
    std::string readFirstLine();
    // The user's interrupt: SIGINT on POSIX, Ctrl+C on Windows.
    void interrupt();
    // The request to end that a system's shutdown sends (SIGTERM); false
    // where the system has none that the test can send.
    bool requestTermination();
    // Kills the process at once, without a chance to clean up.
    void kill();
    // Reads both pipes to their end and gives the exit code; on POSIX
    // 128 + the signal's number for a process a signal ended.
    int finish();
    // How many bytes standard output's pipe holds before a write waits.
    int pipeCapacity() const;

    // Whether interrupt() can reach a process from here: on Windows only
    // processes of one console take Ctrl+C, and a test process started
    // without a console has none to share.
    static bool canInterrupt();
    // What finish() gives for a process that kill() ended.
    static const int kKilledExitCode;

    // What the process wrote, read as text: a line ends in "\n".
    std::string out, err;

private:
    struct State;
    State* state_;
};

// The path of one of the build's programs, which lie in the build tree's
// top directory (binaryDir, as the build names it): on Windows beside the
// test program, which is how the build tree is reached wherever it lies,
// with ".exe".
std::string buildProgram(const std::string& binaryDir, const std::string& name);

}  // namespace vu::test
