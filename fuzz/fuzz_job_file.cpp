// Any byte string as the job file: reading takes exactly its whole records,
// hands the list every name and tick, and a save writes those records back.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "catalogue/Catalogue.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/Platform.h"

using namespace vu;

// Platform and directory are kept from one input to the next, while the catalogue and list start
// fresh; writing truncates the file, so no bytes of a longer earlier input remain.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& fs = platform->fileSystem();
    const std::string& dir = fuzz::fuzzDirectory();
    const std::string path = dir + kPathSeparator + kJobFileName;
    fuzz::writeWholeFile(path, data, size);

    // Rounds down: two and a half records count as 2, and the partial tail must be ignored without
    // an error.
    const uint64_t count = size / kJobRecordSize;
    Catalogue cat;
    std::vector<std::pair<std::string, bool>> listed;
    try {
        readJobFile(fs, dir, cat, [&](const std::string& name, bool ticked) { listed.emplace_back(name, ticked); });
    } catch (const ERangeError&) {
        // Too many records is the only accepted reason for this error, and it must come before any
        // job is stored or reported.
        VU_FUZZ_CHECK(count > 65535);
        VU_FUZZ_CHECK(cat.JobCount == 0 && cat.Jobs.empty() && listed.empty());
        return 0;
    } catch (const EInOutError&) {
        fuzz::invariantBroken("I/O error on a plain file", __LINE__);
    }

    VU_FUZZ_CHECK(count <= 65535);
    VU_FUZZ_CHECK(cat.JobCount == count && cat.Jobs.size() == count && listed.size() == count);
    for (std::size_t i = 0; i < count; ++i) {
        const TBackupJob& job = cat.Jobs[i];
        const uint8_t* record = data + i * kJobRecordSize;
        VU_FUZZ_CHECK(std::memcmp(&job, record, kJobRecordSize) == 0);
        // The first byte is the stored length, capped at the field's 40 characters: 12 gives 12,
        // 200 gives 40.
        VU_FUZZ_CHECK(job.Name.view().size() <= 40 && job.Name.view().size() == std::min<std::size_t>(record[0], 40));
        VU_FUZZ_CHECK(job.SourceDir.view().size() <= 100 && job.TargetDir.view().size() <= 100 &&
                      job.FileTypes.view().size() <= 100);
        VU_FUZZ_CHECK(listed[i].first == job.Name.view());
        // Any non-zero byte is a tick, so 1 and 255 read alike.
        VU_FUZZ_CHECK(listed[i].second == (record[41] != 0));
    }

    writeJobFile(fs, cat);
    const std::string saved = fuzz::readWholeFile(path);
    // A partial tail is gone after the save; checking the size first also keeps the comparison
    // below inside the input.
    VU_FUZZ_CHECK(saved.size() == count * kJobRecordSize);
    VU_FUZZ_CHECK(std::memcmp(saved.data(), data, saved.size()) == 0);
    VU_FUZZ_CHECK(fuzz::entryCount(dir) == 1);
    return 0;
}
