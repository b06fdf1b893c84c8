// Directory searches and the status of a single path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/CurrentDirectory.h"
#include "platform/Errors.h"
#include "platform/NamePattern.h"
#include "platform/posix/PosixAttributes.h"
#include "platform/posix/PosixErrors.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixNameLookups.h"
#include "platform/posix/PosixSearch.h"

namespace vu {

namespace posix {

bool passedOverByType(unsigned char type, int32_t excluded, bool directoriesOnly) {
    switch (type) {
    case DT_UNKNOWN: return false;
    case DT_DIR: return (excluded & faDirectory) != 0;
    // A link is no directory of its own, whatever it leads to.
    case DT_REG:
    case DT_LNK: return directoriesOnly;
    // FIFOs, sockets and devices are system entries.
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: return directoriesOnly || (excluded & faSysFile) != 0;
    // A type this layer does not know is looked up like an unknown one.
    default: return false;
    }
}

}  // namespace posix

namespace {

using posix::AttributeProbe;
using posix::EntryStatus;

void fillSearchRec(TSearchRec& rec, const char* name, int32_t attr, const EntryStatus& entry) {
    rec.Name.assign(name);
    rec.Attr = attr;
    // Only a file has a length of its own, as on the system the program comes from.
    rec.FullSize = (!entry.dangling && S_ISREG(entry.st.st_mode)) ? static_cast<int64_t>(entry.st.st_size) : 0;
    rec.Size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rec.FullSize)));
    rec.Time = posix::packDosTime(entry.st.st_mtim);
    rec.Identity = (!entry.dangling && S_ISREG(entry.st.st_mode)) ? posix::contentIdentityOf(entry.st)
                                                                   : ContentIdentity{};
}

// What kFilterSubdirectoriesOnly lists: a directory, not a link to one.
bool isOwnDirectory(const EntryStatus& entry) { return !entry.isLink && S_ISDIR(entry.st.st_mode); }

// A scan of one directory in the order the file system lists it. Holds the
// open directory, the pattern and one path buffer, whatever the directory's size.
class PosixDirectorySearch final : public IDirectorySearch {
public:
    PosixDirectorySearch(DIR* dir, std::string prefix, std::string pattern, int filter)
        : dir_(dir),
          fd_(::dirfd(dir)),
          pattern_(std::move(pattern)),
          path_(std::move(prefix)),
          prefixLength_(path_.size()),
          excluded_(excludedBySearchFilter(filter)),
          directoriesOnly_((filter & kFilterSubdirectoriesOnly) != 0) {}
    ~PosixDirectorySearch() override {
        stopLookingAhead();
        ::closedir(dir_);
    }
    PosixDirectorySearch(const PosixDirectorySearch&) = delete;
    PosixDirectorySearch& operator=(const PosixDirectorySearch&) = delete;

    // Asked before the stored attributes are read, which costs calls of their
    // own; where it lets the search, the entries are looked up ahead by lookups.
    void setPrefilter(IEntryPrefilter* prefilter, posix::NameLookupThreads& lookups) {
        prefilter_ = prefilter;
        if (prefilter->mayLookAhead()) ahead_ = lookups.begin(nullptr, fd_, false);
    }

    bool next(TSearchRec& rec) override {
        for (;;) {
            // Only errno tells the end of the listing from a read that failed.
            errno = 0;
            const dirent* e = ::readdir(dir_);
            if (!e) {
                if (errno != 0) error_ = ioCodeFromErrno(errno);
                return false;
            }
            const char* name = e->d_name;
            if (!matchesNamePattern(pattern_, name)) continue;
            // What the name and the entry type already tell spares the status call.
            if (name[0] == '.' && (excluded_ & faHidden)) continue;
            if (posix::passedOverByType(e->d_type, excluded_, directoriesOnly_)) continue;

            path_.resize(prefixLength_);
            path_ += name;
            // A status looked up ahead only passes an entry over: one the
            // prefilter wants is looked up again, and from then on every one.
            if (std::optional<EntryStatus> early; ahead_ && ahead_->find(name, early) && early) {
                if (directoriesOnly_ && !isOwnDirectory(*early)) continue;
                fillSearchRec(rec, name, probe_.attributes(fd_, name, path_.c_str(), *early, false), *early);
                if (!prefilter_->wanted(rec)) continue;
                stopLookingAhead();
            }
            EntryStatus entry;
            if (!posix::statEntry(fd_, name, entry)) continue;  // gone since it was listed
            if (directoriesOnly_ && !isOwnDirectory(entry)) continue;
            if (prefilter_) {
                fillSearchRec(rec, name, probe_.attributes(fd_, name, path_.c_str(), entry, false), entry);
                if (!prefilter_->wanted(rec)) continue;
            }
            const int32_t attr = probe_.attributes(fd_, name, path_.c_str(), entry);
            if (attr & excluded_) continue;
            fillSearchRec(rec, name, attr, entry);
            // The caller acts on what it is given.
            stopLookingAhead();
            return true;
        }
    }

    int error() const override { return error_; }

    void stopLookingAhead() {
        if (!ahead_) return;
        ahead_->cancel();
        ahead_.reset();
    }

private:
    DIR* dir_;
    int fd_;
    std::string pattern_;
    std::string path_;  // the directory with its separator, then the current name
    std::size_t prefixLength_;
    int32_t excluded_;
    bool directoriesOnly_;
    int error_ = 0;
    AttributeProbe probe_;
    IEntryPrefilter* prefilter_ = nullptr;
    std::shared_ptr<posix::DirectoryLookups> ahead_;
};

}  // namespace

std::unique_ptr<IDirectorySearch> PosixFileSystem::findFirst(const std::string& searched, int filter) {
    // The directory keeps its separator, so that the stripped root "" + "/"
    // searches "/" and a bare pattern searches the current directory.
    const SystemPath resolved(searched);
    const std::string& pathPattern = resolved.str();
    const auto cut = pathPattern.rfind(kPathSeparator);
    std::string prefix = cut == std::string::npos ? std::string() : pathPattern.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? pathPattern : pathPattern.substr(cut + 1);
    if (pattern.empty()) return emptySearch();

    // A plain name is searched for like any pattern, not looked up: letters
    // match without regard to case, so "readme.txt" finds "README.TXT" (and
    // both, where a directory holds both), each under its name on disk. The
    // copy looks its targets up by fileTimeAndSize, not by a search.
    // What kept the directory from opening is told by the search.
    DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) return emptySearch(ioCodeFromErrno(errno));
    return std::make_unique<PosixDirectorySearch>(dir, std::move(prefix), std::move(pattern), filter);
}

std::unique_ptr<IDirectorySearch> PosixFileSystem::findFirstWanted(const std::string& pathPattern, int filter,
                                                                   IEntryPrefilter& prefilter) {
    std::unique_ptr<IDirectorySearch> search = findFirst(pathPattern, filter);
    if (auto* scan = dynamic_cast<PosixDirectorySearch*>(search.get())) {
        scan->setPrefilter(&prefilter, *sourceLookups_);
        return search;
    }
    return prefiltered(std::move(search), prefilter);
}

namespace posix {

FileStatus timeAndSizeOf(const EntryStatus& entry) {
    FileStatus status;
    if (entry.isLink) status.Attr |= faSymLink;
    if (!entry.dangling && S_ISDIR(entry.st.st_mode)) status.Attr |= faDirectory;
    status.Size = (!entry.dangling && S_ISREG(entry.st.st_mode)) ? static_cast<int64_t>(entry.st.st_size) : 0;
    status.Time = posix::packDosTime(entry.st.st_mtim);
    return status;
}

}  // namespace posix

std::optional<FileStatus> PosixFileSystem::fileStatus(const std::string& path) {
    const SystemPath p(path);
    EntryStatus entry;
    if (!posix::statEntry(AT_FDCWD, p.c_str(), entry)) return std::nullopt;
    AttributeProbe probe;
    FileStatus status = posix::timeAndSizeOf(entry);
    status.Attr = probe.attributes(AT_FDCWD, p.c_str(), p.c_str(), entry);
    return status;
}

std::optional<FileStatus> PosixFileSystem::fileTimeAndSize(const std::string& path) {
    const SystemPath p(path);
    EntryStatus entry;
    if (!posix::statEntry(AT_FDCWD, p.c_str(), entry)) return std::nullopt;
    return posix::timeAndSizeOf(entry);
}

int PosixFileSystem::setAttributes(const std::string& path, int32_t attr) {
    const SystemPath p(path);
    AttributeProbe probe;
    return probe.setAttributes(p.c_str(), attr);
}

}  // namespace vu
