#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/DirectoryListing.h"
#include "platform/Errors.h"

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
    char buffer[PATH_MAX];
    const char* cwd = ::getcwd(buffer, sizeof buffer);
    const std::string target = absoluteDirectoryText(directory, cwd ? cwd : "/");
    if (::chdir(target.c_str()) != 0) throwErrno(errno);
    const std::vector<std::string> parts = directoryComponents(target);
    if (std::find(parts.begin(), parts.end(), "..") == parts.end()) return target;
    const char* resolved = ::getcwd(buffer, sizeof buffer);
    return resolved ? std::string(resolved) : target;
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

}  // namespace vu
