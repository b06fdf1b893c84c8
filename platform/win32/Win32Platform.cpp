// The platform of Windows: the one place that makes its file system and
// clock, and the process-wide notions of the system (local time, regional
// settings, processors, the user's directories, the current directory,
// drives).
#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <bit>
#include <thread>

#include "platform/CurrentDirectory.h"
#include "platform/DateTimeText.h"
#include "platform/DosTime.h"
#include "platform/Platform.h"
#include "platform/Processors.h"
#include "platform/UserDirectories.h"
#include "platform/win32/Win32Common.h"
#include "platform/win32/Win32FileSystem.h"

namespace vu {

using win32::fromWide;
using win32::toWide;

// --- the clock ---------------------------------------------------------------

LocalDateTime SystemClock::now() {
    SYSTEMTIME st {};
    ::GetLocalTime(&st);
    return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

void SystemClock::sleepFor(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    // Measured on the monotonic clock: a change of the time of day moves
    // neither end of the wait, and a short wake-up of Sleep does not cut it.
    const auto until = std::chrono::steady_clock::now() + duration;
    for (auto left = duration; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()))
        ::Sleep(static_cast<DWORD>(left.count()));
}

int32_t fileTimeNow() {
    FILETIME now {};
    ::GetSystemTimeAsFileTime(&now);
    return win32::packFileTime(now);
}

// --- regional settings -------------------------------------------------------

namespace {

// Whether the process has taken the user's regional settings (makePlatform
// with setUpRegionalSettings); until then the German stand-ins hold, as on a
// POSIX process in the C locale.
std::atomic<bool> regionalSettingsTaken{false};

std::string localeText(LCTYPE item) {
    wchar_t buffer[128];
    const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buffer, 128);
    return n > 1 ? fromWide(std::wstring_view(buffer, static_cast<std::size_t>(n - 1))) : std::string();
}

}  // namespace

// A Windows date or time picture ("dd.MM.yyyy", "h:mm:ss tt") in the
// strftime form of DateTimeFormat: d %-d, dd %d, ddd %a, dddd %A; M %-m,
// MM %m, MMM %b, MMMM %B; y and yy %y, yyyy %Y; h %-I, hh %I, H %-H, HH %H;
// m and mm %M; s and ss %S; t and tt %p; quoted text stands as it is; the
// era (g, gg) is left out.
std::string strftimeFromWindowsPicture(std::string_view picture) {
    std::string out;
    for (std::size_t i = 0; i < picture.size();) {
        const char c = picture[i];
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c) ++run;
        switch (c) {
        case '\'': {
            const auto end = picture.find('\'', i + 1);
            const std::string_view literal =
                picture.substr(i + 1, (end == std::string_view::npos ? picture.size() : end) - i - 1);
            for (const char l : literal) out += l == '%' ? std::string("%%") : std::string(1, l);
            i = end == std::string_view::npos ? picture.size() : end + 1;
            continue;
        }
        case 'd': out += run == 1 ? "%-d" : run == 2 ? "%d" : run == 3 ? "%a" : "%A"; break;
        case 'M': out += run == 1 ? "%-m" : run == 2 ? "%m" : run == 3 ? "%b" : "%B"; break;
        case 'y': out += run >= 3 ? "%Y" : "%y"; break;
        case 'h': out += run == 1 ? "%-I" : "%I"; break;
        case 'H': out += run == 1 ? "%-H" : "%H"; break;
        case 'm': out += "%M"; break;
        case 's': out += "%S"; break;
        case 't': out += "%p"; break;
        case 'g': break;
        case '%': out.append(2 * run, '%'); break;
        default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}

DateTimeFormat DateTimeFormat::fromLocale() {
    constexpr const char* kGermanDate = "%d.%m.%Y";
    constexpr const char* kGermanTime = "%H:%M:%S";
    if (!regionalSettingsTaken.load()) return DateTimeFormat(kGermanDate, kGermanTime);
    const std::string date = localeText(LOCALE_SSHORTDATE), time = localeText(LOCALE_STIMEFORMAT);
    DateTimeFormat format(date.empty() ? kGermanDate : strftimeFromWindowsPicture(date),
                          time.empty() ? kGermanTime : strftimeFromWindowsPicture(time), localeText(LOCALE_S1159),
                          localeText(LOCALE_S2359));
    // Sunday first, as DateTimeFormat counts the days.
    static const LCTYPE days[] = {LOCALE_SABBREVDAYNAME7, LOCALE_SABBREVDAYNAME1, LOCALE_SABBREVDAYNAME2,
                                  LOCALE_SABBREVDAYNAME3, LOCALE_SABBREVDAYNAME4, LOCALE_SABBREVDAYNAME5,
                                  LOCALE_SABBREVDAYNAME6, LOCALE_SDAYNAME7,       LOCALE_SDAYNAME1,
                                  LOCALE_SDAYNAME2,       LOCALE_SDAYNAME3,       LOCALE_SDAYNAME4,
                                  LOCALE_SDAYNAME5,       LOCALE_SDAYNAME6};
    for (const LCTYPE item : days) format.names_.push_back(localeText(item));
    for (int m = 0; m < 12; ++m) format.names_.push_back(localeText(LOCALE_SABBREVMONTHNAME1 + m));
    for (int m = 0; m < 12; ++m) format.names_.push_back(localeText(LOCALE_SMONTHNAME1 + m));
    return format;
}

// --- processors --------------------------------------------------------------

unsigned usableProcessors() noexcept {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// --- the user's directories --------------------------------------------------

namespace {

std::optional<std::string> knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::optional<std::string> folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)) && path && *path) folder = fromWide(path);
    ::CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::optional<std::string> userHomeDirectory() { return knownFolder(FOLDERID_Profile); }

std::optional<std::string> userDocumentsDirectory() { return knownFolder(FOLDERID_Documents); }

// --- the current directory ---------------------------------------------------

bool isAbsoluteSystemPath(const std::string& path) { return win32::isAbsolutePath(path); }

// A working directory keeps its drive busy (a stick could not be removed):
// from the first setting on the process works in the root of the drive it
// started on.
void leaveStartDirectory() noexcept { ::SetCurrentDirectoryW(L"\\"); }

// The stripped root "" is the current drive's root, "C:" the root of drive C
// (the bare "C:" would name the drive's current directory).
std::string systemDirectoryPath(const std::string& strippedDirectory) {
    if (strippedDirectory.empty()) return std::string(1, kPathSeparator);
    if (strippedDirectory.size() == 2 && strippedDirectory[1] == ':') return strippedDirectory + kPathSeparator;
    return strippedDirectory;
}

// --- drives ------------------------------------------------------------------

std::vector<Drive> systemDrives() {
    std::vector<Drive> drives;
    const DWORD present = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if (!(present & (1u << letter))) continue;
        Drive drive;
        drive.root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
        const std::wstring root = toWide(drive.root);
        const UINT type = ::GetDriveTypeW(root.c_str());
        drive.network = type == DRIVE_REMOTE;
        // A removable drive without its medium is not asked: it could spin up.
        if (type == DRIVE_FIXED || type == DRIVE_REMOTE) {
            wchar_t label[MAX_PATH + 1] = {};
            if (::GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0))
                drive.label = fromWide(label);
        }
        drives.push_back(std::move(drive));
    }
    return drives;
}

std::string driveOfPath(const std::vector<Drive>& drives, std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = static_cast<char>(path[0] & ~0x20);
        for (const Drive& d : drives)
            if (!d.root.empty() && (d.root[0] & ~0x20) == letter) return d.root;
    }
    return drives.empty() ? std::string() : drives.front().root;
}

// A drive letter that names no drive now, or a drive whose medium is not
// in: copies there fail one by one, and the run says so once instead.
std::optional<std::string> Win32FileSystem::missingTargetDrive(const std::string& path) {
    const SystemPath resolved(path);
    const std::string& p = resolved.str();
    if (p.size() < 2 || p[1] != ':') return std::nullopt;
    const std::string drive = p.substr(0, 2);
    const std::wstring root = toWide(drive + "\\");
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type == DRIVE_NO_ROOT_DIR) return drive;
    if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) {
        // No message box for a drive without its medium.
        const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS);
        const BOOL there = ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
        const DWORD error = ::GetLastError();
        ::SetErrorMode(previous);
        if (!there && error == ERROR_NOT_READY) return drive;
    }
    return std::nullopt;
}

// --- the platform ------------------------------------------------------------

namespace {

class Win32Platform final : public IPlatform {
public:
    IFileSystem& fileSystem() override { return fs_; }
    IClock& clock() override { return clock_; }
    DateTimeFormat dateTimeFormat() override { return DateTimeFormat::fromLocale(); }
    // The directories of the program's design, on every Windows system.
    NewJobDefaults newJobDefaults() override { return {"C:\\Eigene Dateien", "C:\\ZQ_BACKUP"}; }
    unsigned usableProcessors() override { return vu::usableProcessors(); }
    MountTables& mountTables() override { return fs_.mountTables; }

private:
    Win32FileSystem fs_;
    SystemClock clock_;
};

}  // namespace

std::unique_ptr<IPlatform> makePlatform(unsigned setUp) {
    if (setUp & setUpRegionalSettings) regionalSettingsTaken.store(true);
    // Windows gives a process as many handles as it asks for: nothing to raise.
    return std::make_unique<Win32Platform>();
}

}  // namespace vu
