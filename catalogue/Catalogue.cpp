#include "catalogue/Catalogue.h"

#include <limits>
#include <memory>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace vu {
namespace {

std::string dataFilePath(const std::string& dataDir, const char* fileName) {
    return dataDir + kPathSeparator + fileName;
}

// Replaces the file as a whole: the content takes the name only once all of it
// is written and flushed, so a failure leaves the earlier file as it was (the
// output file removes its temporary when it is dropped without its close).
// throws EInOutError
void replaceFile(IFileSystem& fs, const std::string& path, const void* data, std::size_t size) {
    if (path.empty()) throw EInOutError(ioFileNotAssigned);
    const std::unique_ptr<IOutputFile> out = fs.createForWriting(path, Durability::Synced);
    if (size > 0 && out->write(data, size) != size) throw EInOutError(ioDiskFull);
    out->close();
}

}  // namespace

void setDefaultSettings(TProgramSettings& settings) {
    settings.WriteProtocol = 0;
    settings.ReplaceProtocol = 1;
    settings.setWarnSizeKB(500);
    settings.AutoStart = 0;
}

void readSettingsFile(IFileSystem& fs, const std::string& dataDir, Catalogue& cat) {
    cat.settingsFileName = dataFilePath(dataDir, kSettingsFileName);
    if (!fs.fileExists(cat.settingsFileName)) {
        replaceFile(fs, cat.settingsFileName, &cat.Settings, kSettingsRecordSize);
        return;
    }
    // A short file leaves the bytes it has in Settings before the read fails,
    // which is how a start with a damaged file shows its values.
    const std::unique_ptr<IRecordFile> file = fs.openRecordFile(cat.settingsFileName);
    file->read(&cat.Settings, kSettingsRecordSize);
    file->close();
}

void writeSettingsFile(IFileSystem& fs, const Catalogue& cat) {
    replaceFile(fs, cat.settingsFileName, &cat.Settings, kSettingsRecordSize);
}

void readJobFile(IFileSystem& fs, const std::string& dataDir, Catalogue& cat, const JobReadCallback& onJobRead) {
    cat.jobFileName = dataFilePath(dataDir, kJobFileName);
    // A directory of that name is no file: creating it then fails with its code.
    const std::unique_ptr<IRecordFile> file =
        fs.fileExists(cat.jobFileName) ? fs.openRecordFile(cat.jobFileName) : fs.createRecordFile(cat.jobFileName);

    const uint64_t count = file->sizeInBytes() / kJobRecordSize;
    if (count > std::numeric_limits<uint16_t>::max()) throw ERangeError();
    cat.JobCount = static_cast<uint16_t>(count);
    cat.Jobs.resize(count);

    // Each record goes through a scratch copy, so that a read failing half-way
    // leaves the element it was meant for untouched.
    for (std::size_t i = 0; i < count; ++i) {
        TBackupJob record;
        file->read(&record, kJobRecordSize);
        cat.Jobs[i] = record;
        if (onJobRead) onJobRead(record.Name.str(), record.Active != 0);
    }
    file->close();
}

void writeJobFile(IFileSystem& fs, const Catalogue& cat) {
    if (cat.jobFileName.empty()) throw EInOutError(ioFileNotAssigned);
    if (cat.JobCount > cat.Jobs.size()) throw ERangeError();
    replaceFile(fs, cat.jobFileName, cat.Jobs.data(), std::size_t{cat.JobCount} * kJobRecordSize);
}

void loadCatalogue(IFileSystem& fs, const std::string& dataDir, Catalogue& cat, const JobReadCallback& onJobRead) {
    setDefaultSettings(cat.Settings);
    readSettingsFile(fs, dataDir, cat);
    readJobFile(fs, dataDir, cat, onJobRead);
}

void saveCatalogue(IFileSystem& fs, const Catalogue& cat) {
    writeSettingsFile(fs, cat);
    writeJobFile(fs, cat);
}

std::size_t appendNewJob(Catalogue& cat, const NewJobDefaults& defaults) {
    if (cat.JobCount == std::numeric_limits<uint16_t>::max()) throw ERangeError();
    const std::size_t index = cat.JobCount;
    TBackupJob job{};
    job.Name.assign("Neue Revivudez");
    job.Active = 0;
    job.SourceDir.assign(defaults.sourceDir);
    job.TargetDir.assign(defaults.targetDir);
    job.IncludeSubdirs = 0;
    job.Selection = selArchiveBit;
    job.ReplaceAutomatically = 0;
    job.ClearArchiveBit = 0;
    job.FileTypes.assign("*.*;");
    cat.Jobs.resize(index + 1);
    cat.Jobs[index] = job;
    cat.JobCount = static_cast<uint16_t>(index + 1);
    return index;
}

}  // namespace vu
