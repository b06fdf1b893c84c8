// The jobs and settings in memory, and the two data files that store them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/BackupJob.h"
#include "catalogue/ProgramSettings.h"
#include "platform/UserDirectories.h"

namespace vu {

class IFileSystem;

inline constexpr const char* kJobFileName = "VU_Dadavizavsfile.dat";
inline constexpr const char* kSettingsFileName = "VU_Dadavizavsprotokoll.dat";

struct Catalogue {
    std::vector<TBackupJob> Jobs;  // new elements start as zero bytes
    uint16_t JobCount = 0;
    TProgramSettings Settings{};
    // The names bound by the last load; empty until bound.
    std::string jobFileName;
    std::string settingsFileName;
};

// The settings of a fresh start: protocol off, replace on, 500 KB, autostart
// off. The reserved byte is left as it is.
void setDefaultSettings(TProgramSettings& settings);

// Binds the settings file's name in dataDir and reads it into cat.Settings,
// creating it with the current values when it is missing. A file shorter than
// the record gives code 100 after the bytes present were copied.
// throws EInOutError
void readSettingsFile(IFileSystem& fs, const std::string& dataDir, Catalogue& cat);

// Writes cat.Settings under the bound name, replacing the file as a whole.
// throws EInOutError (102 when no name is bound)
void writeSettingsFile(IFileSystem& fs, const Catalogue& cat);

// Called for each job read, with its name and its tick.
using JobReadCallback = std::function<void(const std::string& name, bool ticked)>;

// Binds the job file's name in dataDir and reads all whole records into
// cat.Jobs and cat.JobCount, creating an empty file when none exists.
// throws EInOutError, ERangeError (more than 65535 records)
void readJobFile(IFileSystem& fs, const std::string& dataDir, Catalogue& cat,
                 const JobReadCallback& onJobRead = {});

// Writes the first JobCount jobs under the bound name, replacing the file as a whole.
// throws EInOutError (102 when no name is bound)
void writeJobFile(IFileSystem& fs, const Catalogue& cat);

// The file steps of a start: default settings, the settings file, the job
// file. Stops at the first failure, as the steps before it leave things.
// throws EInOutError, ERangeError
void loadCatalogue(IFileSystem& fs, const std::string& dataDir, Catalogue& cat,
                   const JobReadCallback& onJobRead = {});

// Saving: the settings file first, then the job file; a failure at the
// settings file leaves the job file untouched. throws EInOutError
void saveCatalogue(IFileSystem& fs, const Catalogue& cat);

// Appends a job with the values of a new job and gives its index.
// throws ERangeError when the list is full
std::size_t appendNewJob(Catalogue& cat, const NewJobDefaults& defaults);

}  // namespace vu
