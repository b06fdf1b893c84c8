// The XDG user directories, read the way the desktop's own tools read them.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/UserDirectories.h"

namespace vu {
namespace {

// Finds the user's documents directory from the desktop's user-dirs.dirs file. The home directory
// comes from the password database and serves twice: to locate the file when XDG_CONFIG_HOME gives
// no absolute path, and to replace $HOME inside it. The whole file is read first, then parsed line
// by line. A step that fails yields nullopt, and whether the resulting directory exists is not
// checked.
constexpr std::string_view kDocumentsKey = "XDG_DOCUMENTS_DIR";
constexpr std::string_view kHomeVariable = "$HOME";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The value of one line "XDG_DOCUMENTS_DIR=\"...\"": an absolute path or one
// starting with $HOME, in double quotes with the shell's backslash escapes.
std::optional<std::string> documentsValue(std::string_view line, const std::string& home) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    // A commented line fails here, since its first non-blank character is '#'. A longer key with
    // the same beginning passes, but is turned away at the test for '='.
    if (line.substr(i, kDocumentsKey.size()) != kDocumentsKey) return std::nullopt;
    i += kDocumentsKey.size();
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    ++i;

    std::string value;
    bool closed = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            closed = true;
            break;
        }
        // Before any other character the backslash stays in the value, so a\b keeps all three
        // characters.
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                value += next;
                ++i;
                continue;
            }
        }
        value += c;
    }
    if (!closed) return std::nullopt;

    if (value.compare(0, kHomeVariable.size(), kHomeVariable) == 0) {
        const std::string rest = value.substr(kHomeVariable.size());
        if (!rest.empty() && rest.front() != '/') return std::nullopt;  // $HOMEX is another variable
        const std::string base = withoutTrailingSlashes(home);
        // A root home contributes nothing, so "$HOME/Docs" becomes "/Docs" and not "//Docs". A
        // bare "$HOME" then leaves an empty string, which the next step turns back into "/".
        std::string joined = base == "/" ? std::string() : base;
        joined.append(rest);
        value = std::move(joined);
        if (value.empty()) value.assign(1, '/');
    } else if (value.empty() || value.front() != '/') {
        return std::nullopt;
    }
    return withoutTrailingSlashes(value);
}

}  // namespace

std::optional<std::string> documentsDirectoryFromUserDirs(std::string_view text, const std::string& home) {
    std::optional<std::string> result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last valid line wins, as it would in a shell; an invalid one after it does not clear
        // the result.
        if (auto value = documentsValue(line, home)) result = std::move(value);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::optional<std::string> userHomeDirectory() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // The error is the return value, not errno. ERANGE means the buffer is too small for the
    // entry. The strings of entry point into buffer, which must therefore outlive the copy made in
    // the return below.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return withoutTrailingSlashes(found->pw_dir);
}

std::optional<std::string> userDocumentsDirectory() {
    const std::optional<std::string> home = userHomeDirectory();
    if (!home) return std::nullopt;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME also falls back to .config under the home directory.
    const std::string configDir = configHome && configHome[0] == '/'
                                      ? std::string(configHome)
                                      : (*home == "/" ? "" : *home) + "/.config";
    std::ifstream in(configDir + "/user-dirs.dirs", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    // An empty file sets the stream's fail bit here, but str() still gives an empty text, and the
    // result is nullopt.
    content << in.rdbuf();
    return documentsDirectoryFromUserDirs(content.str(), *home);
}

}  // namespace vu
