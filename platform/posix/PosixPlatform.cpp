// The platform of a POSIX host: the one place that makes its file system and
// clock and sets its process up.
#include <sys/resource.h>

#include <clocale>

#include "platform/Platform.h"
#include "platform/Processors.h"
#include "platform/UserDirectories.h"
#include "platform/posix/PosixFileSystem.h"

namespace vu {
namespace {

// Without the higher limit a deep walk fails later with code 4; that is no
// reason not to start.
void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

class PosixPlatform final : public IPlatform {
public:
    IFileSystem& fileSystem() override { return fs_; }
    IClock& clock() override { return clock_; }
    DateTimeFormat dateTimeFormat() override { return DateTimeFormat::fromLocale(); }
    // The desktop's documents directory (the home directory when it names
    // none) and "ZQ_BACKUP" in the home directory of the password database.
    // (Windows has "C:\Eigene Dateien" and "C:\ZQ_BACKUP".)
    NewJobDefaults newJobDefaults() override {
        const std::string home = userHomeDirectory().value_or(std::string(1, kPathSeparator));
        const std::string target = (home.back() == kPathSeparator ? home : home + kPathSeparator) + "ZQ_BACKUP";
        return {userDocumentsDirectory().value_or(home), target};
    }
    unsigned usableProcessors() override { return vu::usableProcessors(); }
    MountTables& mountTables() override { return fs_.mountTables; }

private:
    PosixFileSystem fs_;
    SystemClock clock_;
};

}  // namespace

std::unique_ptr<IPlatform> makePlatform(unsigned setUp) {
    // The date and time texts come from LC_TIME, which is "C" until the
    // process takes the user's settings.
    if (setUp & setUpRegionalSettings) std::setlocale(LC_ALL, "");
    if (setUp & setUpOpenFileLimit) raiseOpenFileLimit();
    return std::make_unique<PosixPlatform>();
}

}  // namespace vu
