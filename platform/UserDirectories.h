// Where the desktop keeps the user's own files: the defaults of a new job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vu {

// The source and target directories of a new job on this system, as the
// platform tells them (IPlatform::newJobDefaults).
struct NewJobDefaults {
    std::string sourceDir;
    std::string targetDir;
};

// The user's home directory as the password database gives it (the
// environment's HOME is not asked), without a trailing separator unless it is
// the root; nothing when the user has no entry.
std::optional<std::string> userHomeDirectory();

// The documents directory as the desktop names it; nothing when none is named.
std::optional<std::string> userDocumentsDirectory();

// The documents directory named by the text of a user-dirs.dirs file, "$HOME"
// standing for home; nothing when the text names none. The last assignment
// counts, as when the shell reads the file.
std::optional<std::string> documentsDirectoryFromUserDirs(std::string_view text, const std::string& home);

}  // namespace vu
