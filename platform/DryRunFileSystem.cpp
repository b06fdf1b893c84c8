/*
 * Answers a run's looks from the real file system overlaid with made_, a memory of what the run
 * would have produced. Opened sources are thin wrappers around real handles, and outputs count
 * bytes only. Publishing an output, creating a text file, setting attributes or making directories
 * leaves an entry in made_, and later lookups consult it. Entries are found by exact path string,
 * so the spelling that joined gives decides whether a later look finds them. The wrappers for
 * outputs, target directories and searches hold a reference to the DryRunFileSystem and must not
 * outlive it.
 */
#include "platform/DryRunFileSystem.h"

#include <vector>

#include "platform/Errors.h"

namespace vu {
namespace {

// An empty name means the directory itself, so its text comes from systemDirectoryPath instead of
// gaining a trailing separator.
std::string joined(const std::string& directory, const std::string& name) {
    if (name.empty()) return systemDirectoryPath(directory);
    return directory + kPathSeparator + name;
}

std::string parentOf(const std::string& path) {
    const std::size_t end = path.rfind(kPathSeparator);
    if (end == std::string::npos || end == 0) return std::string(1, kPathSeparator);
    return path.substr(0, end);
}

// An opened source, never read: the copy goes nowhere.
class InputFile final : public IInputFile {
public:
    // The path is kept beside the real handle because OutputFile::copyFrom needs it to ask for the
    // source's size.
    InputFile(std::unique_ptr<IInputFile> real, std::string path) : real_(std::move(real)), path_(std::move(path)) {}
    std::size_t read(void*, std::size_t) override { return 0; }
    void close() override { real_->close(); }
    FilePermissions permissions() const override { return real_->permissions(); }
    const std::string& path() const { return path_; }

private:
    std::unique_ptr<IInputFile> real_;
    std::string path_;
};

// Files opened through a source directory must be wrapped as InputFile too, since copyFrom takes
// the size from that type only.
class SourceDirectory final : public ISourceDirectory {
public:
    SourceDirectory(std::unique_ptr<ISourceDirectory> real, std::string path)
        : real_(std::move(real)), path_(std::move(path)) {}
    std::unique_ptr<IInputFile> openForReading(const std::string& name, SourceHint hint) override {
        return std::make_unique<InputFile>(real_->openForReading(name, hint), joined(path_, name));
    }

private:
    std::unique_ptr<ISourceDirectory> real_;
    std::string path_;
};

class NullTextFile final : public ITextFile {
public:
    void writeLine(const std::string&) override {}
    void close() override {}
};

}  // namespace

// Collects nothing but a byte count. Until publish is called the copy is invisible to the run, so
// an output that is dropped unpublished leaves made_ as it was.
class DryRunFileSystem::OutputFile final : public IOutputFile {
public:
    OutputFile(DryRunFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    std::size_t write(const void*, std::size_t size) override {
        // Written bytes add up over several calls, while copyFrom sets the size outright.
        // Reporting the full size back tells the caller that nothing was cut short.
        size_ += static_cast<int64_t>(size);
        return size;
    }
    // The copy would be as long as its source is now.
    void copyFrom(IInputFile& source) override {
        // The source yields no bytes when read, so its length comes from a fresh status lookup by
        // path.
        if (const auto* input = dynamic_cast<const InputFile*>(&source))
            if (const std::optional<FileStatus> status = fs_.real_.fileTimeAndSize(input->path())) size_ = status->Size;
    }
    void finish() override {}
    // A copy that is not made has nothing to differ in.
    bool contentOnDeviceEquals(IInputFile&) override { return true; }
    void publish() override { fs_.noteCopy(path_, size_); }

private:
    DryRunFileSystem& fs_;
    std::string path_;
    int64_t size_ = 0;
};

class DryRunFileSystem::TargetDirectory final : public ITargetDirectory {
public:
    // real is nothing for a directory made in memory only.
    TargetDirectory(DryRunFileSystem& fs, std::string path, std::unique_ptr<ITargetDirectory> real)
        : fs_(fs), path_(std::move(path)), real_(std::move(real)) {}
    std::optional<FileStatus> fileTimeAndSize(const std::string& name) override {
        // Copies in memory win over the real entry, so a target already written in this run shows
        // its new size and time.
        if (std::optional<FileStatus> copy = fs_.copyAt(joined(path_, name))) {
            // noteCopy stored faArchive, but this lookup reports a copy without attributes, as
            // fileTimeAndSize of the file system does. copyAt returns a value, so the entry in
            // made_ keeps its own.
            copy->Attr = 0;
            return copy;
        }
        return real_ ? real_->fileTimeAndSize(name) : std::nullopt;
    }
    std::unique_ptr<IOutputFile> createForWriting(const std::string& name, TargetHint, FilePermissions) override {
        const std::string path = joined(path_, name);
        // Checked before the output exists, so a refused target throws here and never reaches
        // noteCopy.
        fs_.refuseLikeTheRealOne(path);
        return std::make_unique<OutputFile>(fs_, path);
    }
    bool stillExists() override { return true; }
    bool namesAreExact() override { return real_ ? real_->namesAreExact() : true; }

private:
    DryRunFileSystem& fs_;
    std::string path_;
    std::unique_ptr<ITargetDirectory> real_;
};

// The attributes a cleared archive attribute would have left, in what a
// search lists.
class DryRunFileSystem::AttributeSearch final : public IDirectorySearch {
public:
    AttributeSearch(DryRunFileSystem& fs, std::unique_ptr<IDirectorySearch> real, std::string directory)
        : fs_(fs), real_(std::move(real)), directory_(std::move(directory)) {}
    bool next(TSearchRec& rec) override {
        if (!real_->next(rec)) return false;
        const auto set = fs_.made_.attributes.find(joined(directory_, rec.Name));
        // Archive goes, read-only follows the recorded value and the other bits stay as the real
        // search gave them. An entry with both bits and a recorded faReadOnly is listed with
        // faReadOnly alone.
        if (set != fs_.made_.attributes.end())
            rec.Attr = (rec.Attr & ~(faArchive | faReadOnly)) | (set->second & faReadOnly);
        return true;
    }
    int error() const override { return real_->error(); }

private:
    DryRunFileSystem& fs_;
    std::unique_ptr<IDirectorySearch> real_;
    std::string directory_;
};

void DryRunFileSystem::noteCopy(const std::string& path, int64_t size) {
    // A new file carries the archive attribute: no backup has cleared it.
    FileStatus status;
    status.Attr = faArchive;
    status.Size = size;
    // A copy carries the time it was made at, by the system's clock.
    status.Time = fileTimeNow();
    // A second copy to the same path replaces the first, as overwriting the file would.
    made_.copies[path] = status;
}

std::optional<FileStatus> DryRunFileSystem::copyAt(const std::string& path) const {
    const auto copy = made_.copies.find(path);
    if (copy == made_.copies.end()) return std::nullopt;
    return copy->second;
}

void DryRunFileSystem::refuseLikeTheRealOne(const std::string& path) {
    // A path already copied in this run is accepted without a look at the real file.
    if (copyAt(path)) return;
    const std::optional<FileStatus> existing = real_.fileStatus(path);
    if (existing && (existing->Attr & (faDirectory | faReadOnly))) throw EInOutError(ioAccessDenied);
}

std::unique_ptr<IRecordFile> DryRunFileSystem::createRecordFile(const std::string&) {
    throw EInOutError(ioAccessDenied);
}

bool DryRunFileSystem::fileExists(const std::string& path) { return copyAt(path) || real_.fileExists(path); }

std::optional<FileStatus> DryRunFileSystem::fileStatus(const std::string& path) {
    if (std::optional<FileStatus> copy = copyAt(path)) return copy;
    std::optional<FileStatus> status = real_.fileStatus(path);
    const auto set = made_.attributes.find(path);
    // A recorded attribute only adjusts a file that really exists; it never makes a missing one
    // appear.
    if (status && set != made_.attributes.end())
        status->Attr = (status->Attr & ~(faArchive | faReadOnly)) | (set->second & faReadOnly);
    return status;
}

std::optional<FileStatus> DryRunFileSystem::fileTimeAndSize(const std::string& path) {
    if (std::optional<FileStatus> copy = copyAt(path)) {
        copy->Attr = 0;
        return copy;
    }
    return real_.fileTimeAndSize(path);
}

std::unique_ptr<IDirectorySearch> DryRunFileSystem::findFirst(const std::string& pathPattern, int filter) {
    std::unique_ptr<IDirectorySearch> real = real_.findFirst(pathPattern, filter);
    // An empty result is passed on unwrapped, because AttributeSearch calls its real search
    // without checking for null.
    if (!real) return real;
    return std::make_unique<AttributeSearch>(*this, std::move(real), parentOf(pathPattern));
}

std::unique_ptr<IDirectorySearch> DryRunFileSystem::findFirstWanted(const std::string& pathPattern, int filter,
                                                                    IEntryPrefilter& prefilter) {
    std::unique_ptr<IDirectorySearch> real = real_.findFirstWanted(pathPattern, filter, prefilter);
    if (!real) return real;
    return std::make_unique<AttributeSearch>(*this, std::move(real), parentOf(pathPattern));
}

std::unique_ptr<IInputFile> DryRunFileSystem::openForReading(const std::string& path, SourceHint hint) {
    // The real open comes first, so its failure reaches the caller before any wrapper is made.
    return std::make_unique<InputFile>(real_.openForReading(path, hint), path);
}

std::unique_ptr<ISourceDirectory> DryRunFileSystem::openSourceDirectory(const std::string& path) {
    std::unique_ptr<ISourceDirectory> real = real_.openSourceDirectory(path);
    if (!real) return nullptr;
    return std::make_unique<SourceDirectory>(std::move(real), path);
}

std::unique_ptr<IOutputFile> DryRunFileSystem::createForWriting(const std::string& path, Durability, TargetHint) {
    refuseLikeTheRealOne(path);
    return std::make_unique<OutputFile>(*this, path);
}

bool DryRunFileSystem::forceDirectories(const std::string& path) {
    // Only a directory the real file system lacks is recorded, so existing ones do not show up
    // among those the run would make.
    if (!real_.directoryIdentity(path)) made_.directories.insert(path);
    return true;
}

std::unique_ptr<ITargetDirectory> DryRunFileSystem::openTargetDirectory(const std::string& root,
                                                                        const std::string& below, bool create) {
    const std::string path = joined(root, below);
    // Asked with create false even when the caller wants creation, so that the real file system
    // makes nothing.
    if (std::unique_ptr<ITargetDirectory> real = real_.openTargetDirectory(root, below, false))
        return std::make_unique<TargetDirectory>(*this, path, std::move(real));
    if (made_.directories.count(path)) return std::make_unique<TargetDirectory>(*this, path, nullptr);
    if (!create) return nullptr;

    // What the real one would make: the root with its missing parents, as
    // far as there is no file in the way, then the directories below it,
    // where a symbolic link is never followed.
    std::vector<std::string> missing;
    const std::string rootPath = joined(root, "");
    // Climbs from the root until a directory is found, in memory or really there. If only "/m"
    // exists, a root of "/m/x/y" collects "/m/x/y" and then "/m/x".
    for (std::string step = rootPath; !made_.directories.count(step) && !real_.directoryIdentity(step);
         step = parentOf(step)) {
        // Something that exists here without being a directory blocks the way, and a topmost
        // directory that cannot be found ends the climb. Without the second test the loop would
        // never end.
        if (real_.fileStatus(step) || step == parentOf(step)) return nullptr;
        missing.push_back(step);
    }
    std::string step = rootPath;
    for (std::size_t pos = 0; pos < below.size();) {
        std::size_t end = below.find(kPathSeparator, pos);
        if (end == std::string::npos) end = below.size();
        // A step that is the bare separator is emptied first, so that "/" and "a" join to "/a" and
        // not "//a".
        step = joined(step == std::string(1, kPathSeparator) ? std::string() : step, below.substr(pos, end - pos));
        pos = end + 1;
        // Must come before the real lookup, which knows nothing of directories made in memory.
        if (made_.directories.count(step)) continue;
        const std::optional<FileStatus> status = real_.fileTimeAndSize(step);
        if (!status) {
            missing.push_back(step);
            continue;
        }
        if ((status->Attr & faSymLink) || !(status->Attr & faDirectory)) return nullptr;
    }
    // Recorded only after the whole way has been checked, so a return of nullptr above leaves
    // made_ unchanged.
    made_.directories.insert(missing.begin(), missing.end());
    // The early check above looks up this exact string, so it is stored in its own spelling
    // besides the steps.
    made_.directories.insert(path);
    return std::make_unique<TargetDirectory>(*this, path, nullptr);
}

int DryRunFileSystem::setAttributes(const std::string& path, int32_t attr) {
    // The real file keeps its attributes; a later call for the same path replaces the recorded
    // value.
    made_.attributes[path] = attr;
    return 0;
}

std::unique_ptr<ITextFile> DryRunFileSystem::createTextFile(const std::string& path) {
    // Cut to length 0, as far as the run's later looks go: a protocol begun
    // anew draws no size warning.
    noteCopy(path, 0);
    return std::make_unique<NullTextFile>();
}

std::unique_ptr<ITextFile> DryRunFileSystem::appendTextFile(const std::string&) {
    // Unlike createTextFile this notes nothing, so later looks still see whatever stood at the
    // path before.
    return std::make_unique<NullTextFile>();
}

}  // namespace vu
