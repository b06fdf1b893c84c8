/*
 * Starts a child program with its output on pipes, and collects what it writes and its exit code.
 * The constructor builds the command line and keeps the read ends and the process handle in State;
 * readFirstLine() can then take a line while the child runs. finish() drains both pipes, waits for
 * the exit and gives up the process handle, so kill() and readFirstLine() belong before it. The
 * destructor ends a child that finish() has not waited for.
 */
#include <windows.h>

#include <stdexcept>
#include <thread>

#include "support/win32/WideText.h"
#include "support/ChildProcess.h"

namespace vu::test {
namespace {

// One argument as the C runtime of the child splits its command line: in
// quotes, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument needs its quotes, or the child would not see it at all.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring q = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            q.append(backslashes * 2, L'\\');
            break;
        }
        // One backslash and a quote become three backslashes and a quote; before other characters
        // backslashes are literal and keep their number.
        if (arg[i] == L'"') q.append(backslashes * 2 + 1, L'\\');
        else q.append(backslashes, L'\\');
        q += arg[i];
    }
    return q + L"\"";
}

// Reads a pipe to its end.
void readAll(HANDLE pipe, std::string& into) {
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
}

constexpr DWORD kPipeSize = 65536;

// The streams read as text, as a reader of the C runtime in text mode reads
// them: a program's lines end in "\r\n" on Windows, and in "\n" here.
void asText(std::string& s) {
    std::string text;
    text.reserve(s.size());
    // Drops a '\r' just where a '\n' follows: "a\r\r\n" becomes "a\r\n", and a lone '\r' stays.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) text += s[i];
    s = std::move(text);
}

}  // namespace

struct ChildProcess::State {
    HANDLE process = nullptr;
    HANDLE out = nullptr, err = nullptr;
};

// What a process ended by kill() exits with: the number a POSIX shell shows
// for SIGKILL.
const int ChildProcess::kKilledExitCode = 137;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                           const Options& options)
    : state_(new State) {
    if (options.user || options.journalStream) throw std::runtime_error("no other user and no journal on Windows");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outWrite = nullptr, errWrite = nullptr;
    if (!::CreatePipe(&state_->out, &outWrite, &inherit, kPipeSize) ||
        !::CreatePipe(&state_->err, &errWrite, &inherit, kPipeSize))
        throw std::runtime_error("CreatePipe");
    ::SetHandleInformation(state_->out, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(state_->err, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = quoted(wide(program));
    for (const std::string& a : args) commandLine += L" " + quoted(wide(a));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    // With oneStream the child gets no handle for the error pipe as its stderr, and err stays
    // empty.
    startup.hStdError = options.oneStream ? outWrite : errWrite;
    PROCESS_INFORMATION info{};
    const std::wstring directory = wide(cwd);
    const BOOL started = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          directory.empty() ? nullptr : directory.c_str(), &startup, &info);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    // The write ends are closed by now: one left open here would keep finish() reading after the
    // child has ended.
    if (!started) throw std::runtime_error("cannot start " + program);
    ::CloseHandle(info.hThread);
    state_->process = info.hProcess;
}

ChildProcess::~ChildProcess() {
    // Termination is asynchronous, hence the wait. After finish() the handle is null and this is
    // skipped.
    if (state_->process) {
        ::TerminateProcess(state_->process, kKilledExitCode);
        ::WaitForSingleObject(state_->process, INFINITE);
        ::CloseHandle(state_->process);
    }
    if (state_->out) ::CloseHandle(state_->out);
    if (state_->err) ::CloseHandle(state_->err);
    delete state_;
}

std::string ChildProcess::readFirstLine() {
    char c;
    DWORD n = 0;
    std::string line;
    // Byte by byte, so that nothing beyond the line leaves the pipe; out keeps the raw bytes for
    // finish(). A stream that ends early gives the partial line.
    while (::ReadFile(state_->out, &c, 1, &n, nullptr) && n == 1) {
        out += c;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        line += c;
    }
    return line;
}

void ChildProcess::interrupt() {
    // Ctrl+C goes to every process of the console; the test's own process
    // lets it pass.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

bool ChildProcess::requestTermination() { return false; }

void ChildProcess::kill() { ::TerminateProcess(state_->process, kKilledExitCode); }

int ChildProcess::finish() {
    // Both pipes are read at once: a child blocked on a full error pipe would never close its
    // output. Each thread touches its own string.
    std::thread errors([this] { readAll(state_->err, err); });
    readAll(state_->out, out);
    errors.join();
    // Converted only when whole, as a "\r\n" may be split between two reads.
    asText(out);
    asText(err);
    ::WaitForSingleObject(state_->process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(state_->process, &code);
    ::CloseHandle(state_->process);
    state_->process = nullptr;
    return static_cast<int>(code);
}

int ChildProcess::pipeCapacity() const { return static_cast<int>(kPipeSize); }

bool ChildProcess::canInterrupt() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so input from a file or pipe does not
    // count.
    return ::GetConsoleWindow() != nullptr || ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode);
}

std::string buildProgram(const std::string&, const std::string& name) {
    wchar_t self[MAX_PATH + 1];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    std::wstring directory(self, n);
    // Keeps the last backslash: C:\b\test.exe leaves C:\b\, to which the name is joined.
    directory.erase(directory.find_last_of(L'\\') + 1);
    return narrow(directory) + name + ".exe";
}

}  // namespace vu::test
