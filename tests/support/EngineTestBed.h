// A backup engine on a fresh temporary data directory: the platform's file system
// behind the fault-injecting layer, the fake clock and the scripted user
// interface, with German date and time texts. Test fixtures derive from it.
//
// The bed's one parameter is the number of threads that copy ahead, from
// VU_TEST_COPY_WORKERS (none when unset): the build runs the engine's tests
// once copying every file in turn and once with the copy ahead.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/BackupEngine.h"
#include "platform/Platform.h"
#include "support/FakeClock.h"
#include "support/FaultyFileSystem.h"
#include "support/ScriptedUserInterface.h"
#include "support/TempDir.h"

namespace vu::test {

inline DateTimeFormat germanDateTimeFormat() { return DateTimeFormat("%d.%m.%Y", "%H:%M:%S"); }

inline unsigned testCopyWorkers() {
    const char* value = std::getenv("VU_TEST_COPY_WORKERS");
    return value ? static_cast<unsigned>(std::stoul(value)) : 0;
}

struct EngineTestBed {
    TempDir tmp;
    const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& posix = platform->fileSystem();  // the host's, as the program has it
    FaultyFileSystem fs{posix};
    FakeClock clock;
    ScriptedUserInterface ui;
    BackupEngine engine{fs, clock, ui, germanDateTimeFormat(), tmp.path()};

    EngineTestBed() { engine.setCopyWorkers(testCopyWorkers()); }
    // A file is open only within one step of the engine, the protocol within
    // one run: whatever a test did, none is left open at its end.
    ~EngineTestBed() { EXPECT_EQ(fs.filesOpen.load(), 0) << "files left open at the end of the test"; }
};

}  // namespace vu::test
