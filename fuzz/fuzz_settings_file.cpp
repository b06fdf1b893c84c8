// Any byte string as the settings file, read by the whole load of a start: a
// short file stops it with code 100 after the bytes present were taken, before
// the job file; otherwise the first six bytes are the settings and a save
// writes exactly them.
#include <algorithm>
#include <cstring>

#include "catalogue/Catalogue.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/Platform.h"

using namespace vu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& fs = platform->fileSystem();
    const std::string& dir = fuzz::fuzzDirectory();
    const std::string settingsPath = dir + kPathSeparator + kSettingsFileName;
    const std::string jobPath = dir + kPathSeparator + kJobFileName;
    fuzz::writeWholeFile(settingsPath, data, size);
    ::unlink(jobPath.c_str());

    Catalogue cat;
    std::memset(&cat.Settings, 0xA5, sizeof cat.Settings);
    // The defaults with the reserved byte untouched, then the bytes the file has.
    uint8_t expected[kSettingsRecordSize] = {0x00, 0x01, 0xF4, 0x01, 0x00, 0xA5};
    std::memcpy(expected, data, std::min(size, kSettingsRecordSize));

    try {
        loadCatalogue(fs, dir, cat);
    } catch (const EInOutError& e) {
        VU_FUZZ_CHECK(e.code() == ioReadPastEnd && size < kSettingsRecordSize);
        VU_FUZZ_CHECK(std::memcmp(&cat.Settings, expected, kSettingsRecordSize) == 0);
        VU_FUZZ_CHECK(!fuzz::isRegularFile(jobPath) && cat.jobFileName.empty());
        return 0;
    }

    VU_FUZZ_CHECK(size >= kSettingsRecordSize);
    VU_FUZZ_CHECK(std::memcmp(&cat.Settings, expected, kSettingsRecordSize) == 0);
    VU_FUZZ_CHECK(cat.Settings.WarnSizeKB() == (data[2] | (data[3] << 8)));
    VU_FUZZ_CHECK(fuzz::isRegularFile(jobPath) && cat.JobCount == 0 && cat.Jobs.empty());

    writeSettingsFile(fs, cat);
    const std::string saved = fuzz::readWholeFile(settingsPath);
    VU_FUZZ_CHECK(saved.size() == kSettingsRecordSize && std::memcmp(saved.data(), data, kSettingsRecordSize) == 0);
    VU_FUZZ_CHECK(fuzz::entryCount(dir) == 2);
    return 0;
}
