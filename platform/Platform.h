// The platform the program was built for, made in one place. The program,
// the runner, the benchmark drivers, the fuzzers and the test beds take the
// file system, the clock, the regional settings and the rest from here; the
// build puts one platform layer behind makePlatform (platform/posix/ on a
// POSIX host), and nothing above it names that layer's types.
#pragma once

#include <memory>

#include "platform/Clock.h"
#include "platform/DateTimeText.h"
#include "platform/Drives.h"
#include "platform/FileSystem.h"
#include "platform/UserDirectories.h"

namespace vu {

class IPlatform {
public:
    virtual ~IPlatform() = default;

    // The one file system of the platform, for as long as the platform lives.
    // The threads it starts for its copies (a background sync) end with it,
    // so what it gave out is to be dropped before the platform.
    virtual IFileSystem& fileSystem() = 0;
    // The local clock and the engine's blocking wait.
    virtual IClock& clock() = 0;
    // The date and time texts of the user's regional settings as the process
    // has them now (see setUpRegionalSettings).
    virtual DateTimeFormat dateTimeFormat() = 0;
    // The directories a new job starts with: where the user keeps documents,
    // and a backup directory of the user's own.
    virtual NewJobDefaults newJobDefaults() = 0;
    // The processors the program may be scheduled on; at least 1.
    virtual unsigned usableProcessors() = 0;
    // Where the file system reads which drives there are, for the check of a
    // missing target drive; a test gives tables of its own.
    virtual MountTables& mountTables() = 0;
};

// What the platform sets up in the whole process as it is made: the
// program's entries ask for it, test beds and fuzzers leave their process as
// it is.
enum ProcessSetUp : unsigned {
    setUpNothing = 0,
    // The user's regional settings for the process: the date and time texts
    // follow them instead of the neutral defaults.
    setUpRegionalSettings = 1,
    // As many open files as the system allows the process: a walk keeps one
    // directory search open per level of depth.
    setUpOpenFileLimit = 2,
    setUpProgram = setUpRegionalSettings | setUpOpenFileLimit,
};

// Makes the platform the program was built for, with the set-up asked for
// (a combination of ProcessSetUp values).
std::unique_ptr<IPlatform> makePlatform(unsigned setUp = setUpNothing);

}  // namespace vu
