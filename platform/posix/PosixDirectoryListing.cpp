#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/CurrentDirectory.h"
#include "platform/DirectoryListing.h"
#include "platform/Errors.h"
#include "platform/posix/PosixErrors.h"

namespace vu {

namespace {

enum class EntryKind { Directory, File, Other, Unknown };

// The kind of an entry as far as the directory's listing tells it.
EntryKind listedKind(const dirent& entry) {
    switch (entry.d_type) {
    case DT_DIR: return EntryKind::Directory;
    case DT_REG: return EntryKind::File;
    case DT_LNK:
    case DT_UNKNOWN: return EntryKind::Unknown;
    default: return EntryKind::Other;
    }
}

}  // namespace

bool statusFailureConcernsTheEntryOnly(int err) {
    switch (err) {
    case ENOENT:        // gone since the listing, or a dangling link
    case ENOTDIR:
    case ELOOP:         // a link that leads round in a circle
    case EACCES:
    case ENAMETOOLONG:
    case EOVERFLOW:
        return true;
    default:
        return false;
    }
}


void sortNamesForDisplay(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int order = std::strcoll(a.c_str(), b.c_str());
        return order != 0 ? order < 0 : a < b;
    });
}

DirectoryListing listDirectory(const std::string& directory) {
    DirectoryListing listing;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return listing;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return listing;
    }
    // A status call that fails for a reason beyond its entry (a server that
    // stopped answering, an I/O error) would fail the same way, after the
    // same wait, for every further entry: the rest of the listing then asks
    // no more and leaves out what it cannot tell by the listed type.
    bool statusCallsAnswer = true;
    while (const dirent* entry = ::readdir(dir)) {
        // Hidden entries, "." and ".." among them, stay out of view as in the
        // engine's searches.
        if (entry->d_name[0] == '.') continue;
        EntryKind kind = listedKind(*entry);
        if (kind == EntryKind::Unknown && statusCallsAnswer) {
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, 0) == 0)
                kind = S_ISDIR(st.st_mode) ? EntryKind::Directory : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
            else
                statusCallsAnswer = statusFailureConcernsTheEntryOnly(errno);
        }
        switch (kind) {
        case EntryKind::Directory: listing.subdirectories.emplace_back(entry->d_name); break;
        case EntryKind::File: listing.files.emplace_back(entry->d_name); break;
        case EntryKind::Other:
        case EntryKind::Unknown: break;
        }
    }
    ::closedir(dir);
    sortNamesForDisplay(listing.subdirectories);
    sortNamesForDisplay(listing.files);
    return listing;
}

std::string absoluteDirectoryText(std::string_view text, std::string_view base) {
    const std::string joined =
        (!text.empty() && text[0] == '/') ? std::string(text) : std::string(base) + "/" + std::string(text);
    std::string out;
    for (const std::string& part : directoryComponents(joined)) {
        if (part == ".") continue;
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

std::string enterDirectory(const std::string& directory) {
    std::string base = programCurrentDirectory();
    char buffer[PATH_MAX];
    if (base.empty()) {
        const char* cwd = ::getcwd(buffer, sizeof buffer);
        base = cwd ? cwd : "/";
    }
    const std::string target = absoluteDirectoryText(directory, base);
    // What a change of the working directory would ask: a directory, whose
    // path can be followed and which may itself be entered. Nothing stays
    // open, so the directory's file system is not kept busy.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) throwErrno(errno);
    if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR);
    if (::faccessat(AT_FDCWD, target.c_str(), X_OK, AT_EACCESS) != 0) throwErrno(errno);
    std::string entered = target;
    const std::vector<std::string> parts = directoryComponents(target);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end() && ::realpath(target.c_str(), buffer))
        entered = buffer;
    setProgramCurrentDirectory(entered);
    return entered;
}

std::vector<std::string> directoryComponents(std::string_view absoluteDirectory) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < absoluteDirectory.size()) {
        while (i < absoluteDirectory.size() && absoluteDirectory[i] == '/') ++i;
        const std::size_t start = i;
        while (i < absoluteDirectory.size() && absoluteDirectory[i] != '/') ++i;
        if (i > start) parts.emplace_back(absoluteDirectory.substr(start, i - start));
    }
    return parts;
}

std::string rootOfDirectory(std::string_view) { return "/"; }

}  // namespace vu
