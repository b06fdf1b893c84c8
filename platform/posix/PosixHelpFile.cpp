#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/HelpEngine.h"

namespace vu {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the first bytes of a file are those of an HTML document: text
// without NUL bytes whose first mark, after a UTF-8 byte order mark and
// blanks, opens a tag, a declaration or a comment. A help file of the old
// system (binary, beginning with 3F 5F 03 00), a text file and an empty file
// are none.
bool beginsAsHtml(std::string_view head) {
    if (head.find('\0') != std::string_view::npos) return false;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    const std::size_t first = head.find_first_not_of(" \t\r\n\f");
    return first != std::string_view::npos && head[first] == '<';
}

// A regular file that can be read and begins as HTML.
bool readableHtmlFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool html = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char head[512];
        ssize_t got;
        do {
            got = ::read(fd, head, sizeof head);
        } while (got < 0 && errno == EINTR);
        html = got > 0 && beginsAsHtml(std::string_view(head, static_cast<std::size_t>(got)));
    }
    ::close(fd);
    return html;
}

}  // namespace

std::vector<std::string> helpFileCandidates(const std::string& helpFile, const std::vector<std::string>& programFolders) {
    std::vector<std::string> candidates{helpFile};
    const std::string name = nameOf(helpFile);
    for (const std::string& folder : programFolders) {
        const std::string candidate = (folder == "/" ? folder : folder + "/") + name;
        if (candidate != helpFile) candidates.push_back(candidate);
    }
    return candidates;
}

std::optional<std::string> locateHelpFile(const std::string& helpFile, const std::vector<std::string>& programFolders) {
    for (const std::string& candidate : helpFileCandidates(helpFile, programFolders)) {
        if (readableHtmlFile(candidate)) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> programDataFolders() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string folder = folderOf(std::string(buffer, static_cast<std::size_t>(length)));
    const std::string prefix = folderOf(folder);
    // Where the freedesktop help convention puts German help, and the folder
    // of earlier installations, which may still hold the only copy.
    return {folder, prefix + "/share/help/de/vu-dadavizav", prefix + "/share/vu-dadavizav"};
}

}  // namespace vu
