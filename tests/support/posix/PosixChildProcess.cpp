/*
 * Runs a program as a child process and collects what it writes through two pipes. The constructor
 * forks and executes, readFirstLine can wait for a first line while the child runs, and finish
 * drains both pipes and reaps the child. What is read gathers in out and err, so finish continues
 * where readFirstLine stopped.
 */
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace vu::test {

struct ChildProcess::State {
    pid_t pid = -1;
    int out = -1, err = -1;
};

const int ChildProcess::kKilledExitCode = 128 + SIGKILL;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                           const Options& options)
    : state_(new State) {
    // Close-on-exec leaves the program only the copies made by dup2, so no stray write end in it
    // can hold back the end of file.
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::optional<std::string> journalStream = options.journalStream;
    if (journalStream && *journalStream == "PIPE") {
        struct stat st {};
        ::fstat(outPipe[1], &st);
        // "PIPE" stands for the child's own standard output, named by device and inode, such as
        // "14:5021".
        journalStream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    state_->pid = ::fork();
    if (state_->pid < 0) throw std::runtime_error("fork");
    if (state_->pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(options.oneStream ? outPipe[1] : errPipe[1], STDERR_FILENO);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        if (journalStream) ::setenv("JOURNAL_STREAM", journalStream->c_str(), 1);
        else ::unsetenv("JOURNAL_STREAM");
        const auto& user = options.user;
        // Groups go first: after setuid the process may no longer have the right to change them.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->second) != 0 || ::setuid(user->first) != 0))
            ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    state_->out = outPipe[0];
    state_->err = errPipe[0];
}

ChildProcess::~ChildProcess() {
    // finish sets pid to -1 once the child is reaped; kill with -1 would signal every process it
    // may reach.
    if (state_->pid > 0) {
        ::kill(state_->pid, SIGKILL);
        ::waitpid(state_->pid, nullptr, 0);
    }
    if (state_->out >= 0) ::close(state_->out);
    if (state_->err >= 0) ::close(state_->err);
    delete state_;
}

std::string ChildProcess::readFirstLine() {
    char c;
    std::string line;
    // Reading single bytes takes nothing past the newline from the pipe. For "ready\nmore" it
    // returns "ready", and out holds "ready\n".
    while (::read(state_->out, &c, 1) == 1) {
        out += c;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

void ChildProcess::interrupt() { ::kill(state_->pid, SIGINT); }

bool ChildProcess::requestTermination() { return ::kill(state_->pid, SIGTERM) == 0; }

void ChildProcess::kill() { ::kill(state_->pid, SIGKILL); }

int ChildProcess::finish() {
    pollfd fds[2] = {{state_->out, POLLIN, 0}, {state_->err, POLLIN, 0}};
    std::string* text[2] = {&out, &err};
    int open = 2;
    // Both pipes are drained together, since a child blocked on one full pipe would never close
    // the other.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                text[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // poll skips negative descriptors, so a finished pipe no longer wakes it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(state_->pid, &status, 0);
    state_->pid = -1;
    // A child ended by SIGKILL (9) gives 137, the same as kKilledExitCode.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::pipeCapacity() const { return ::fcntl(state_->out, F_GETPIPE_SZ); }

bool ChildProcess::canInterrupt() { return true; }

std::string buildProgram(const std::string& binaryDir, const std::string& name) { return binaryDir + "/" + name; }

}  // namespace vu::test
