// Placeholders until the full POSIX layer lands.
#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {

// Satisfies the platform interface without touching the system: lookups find nothing, opening a
// file throws ioFileNotFound, changes are refused, and the clock and date text give empty values.
// The functions share no state. PosixSearch.cpp, PosixTextFile.cpp and PosixResources.cpp define
// several of the same functions, so a program can link only one definition of each.
std::optional<FileStatus> PosixFileSystem::fileStatus(const std::string&) { return std::nullopt; }
std::unique_ptr<IDirectorySearch> PosixFileSystem::findFirst(const std::string&, int) { return nullptr; }
std::unique_ptr<IInputFile> PosixFileSystem::openForReading(const std::string&) { throw EInOutError(ioFileNotFound); }
bool PosixFileSystem::forceDirectories(const std::string&) { return false; }
int PosixFileSystem::setAttributes(const std::string&, int32_t) { return ioAccessDenied; }
std::unique_ptr<ITextFile> PosixFileSystem::createTextFile(const std::string&) { throw EInOutError(ioFileNotFound); }
std::unique_ptr<ITextFile> PosixFileSystem::appendTextFile(const std::string&) { throw EInOutError(ioFileNotFound); }
void raiseOpenFileLimit() {}

}  // namespace vu

#include "platform/Clock.h"
#include "platform/DateTimeText.h"

namespace vu {
LocalDateTime SystemClock::now() { return {}; }
// Returns at once, so a loop that paces itself with this call runs without a pause.
void SystemClock::sleepFor(std::chrono::milliseconds) {}
DateTimeFormat::DateTimeFormat(std::string d, std::string t, std::string a, std::string p)
    : dateFormat_(std::move(d)), timeFormat_(std::move(t)), amText_(std::move(a)), pmText_(std::move(p)) {}
// The am and pm texts are left to the constructor's default arguments.
DateTimeFormat DateTimeFormat::fromLocale() { return DateTimeFormat("%d.%m.%Y", "%H:%M:%S"); }
std::string DateTimeFormat::dateTimeText(const LocalDateTime&) const { return {}; }
}  // namespace vu
