// A backup engine on a fresh temporary data directory: the real file system
// behind the fault-injecting layer, the fake clock and the scripted user
// interface, with German date and time texts. Test fixtures derive from it.
#pragma once

#include "engine/BackupEngine.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/FakeClock.h"
#include "support/FaultyFileSystem.h"
#include "support/ScriptedUserInterface.h"
#include "support/TempDir.h"

namespace vu::test {

inline DateTimeFormat germanDateTimeFormat() { return DateTimeFormat("%d.%m.%Y", "%H:%M:%S"); }

struct EngineTestBed {
    TempDir tmp;
    PosixFileSystem posix;
    FaultyFileSystem fs{posix};
    FakeClock clock;
    ScriptedUserInterface ui;
    BackupEngine engine{fs, clock, ui, germanDateTimeFormat(), tmp.path()};
};

}  // namespace vu::test
