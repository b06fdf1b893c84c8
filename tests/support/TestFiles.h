// What fixtures make on the disk as the system makes it: directories, file
// times, attributes, the environment. One side for POSIX, one for Windows
// (tests/support/posix/, tests/support/win32/); paths are the program's bytes,
// joined by kPathSeparator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace vu::test {

// The separator as a text, for paths joined in expressions.
inline const std::string kSeparator(1, kPathSeparator);

// The root of the system's drive C, and the text the engine keeps of it
// once its trailing separator is stripped.
#if defined(_WIN32)
inline const std::string kSystemRoot = "C:\\";
inline const std::string kStrippedSystemRoot = "C:";
#else
inline const std::string kSystemRoot = "/";
inline const std::string kStrippedSystemRoot = "";
#endif

// A relative path written with "/" as the system writes it.
inline std::string native(std::string path) {
    for (char& c : path)
        if (c == '/') c = kPathSeparator;
    return path;
}

// a + separator + b.
inline std::string joinPath(const std::string& a, const std::string& b) { return a + kPathSeparator + b; }

// Whether the tests run under Wine instead of on the system they were built
// for; always false on POSIX. Where Wine's files differ from those of
// Windows, a test that needs Windows' behaviour skips and says why.
bool runsUnderWine();
inline constexpr const char* kWineArchiveAttribute =
    "Wine reports the archive attribute on every file and cannot clear it";

// A new directory, with the test's own user's full access; throws if it cannot be made.
void makeDirectory(const std::string& path);
// Whether anything lies under the path (a dangling symbolic link too).
bool pathExists(const std::string& path);
// The read-only attribute as the system keeps it: the owner's write
// permission on POSIX, the attribute itself on Windows.
void setReadOnly(const std::string& path, bool readOnly);
// The hidden and system attributes as the system marks a file with them: on
// POSIX in the DOS attributes that Samba and Wine keep ("user.DOSATTRIB"),
// on Windows the attributes themselves. False where the file system refuses.
bool markHiddenAndSystem(const std::string& path, bool hidden, bool system);
// Cuts or extends (by zero bytes) an existing file to size bytes.
void setFileSize(const std::string& path, std::uint64_t size);
// The last-write time, in seconds since 1970-01-01 00:00 UTC.
void setLastWriteTime(const std::string& path, std::int64_t secondsSinceEpoch);
// The state of one entry as a text, the same as long as nothing changes it:
// its kind, size, last-write time, permission or attribute bits, and the
// archive record the platform keeps beside it.
std::string entryState(const std::string& path);
// Sets or, with no value, removes an environment variable of the process.
void setEnvironment(const std::string& name, const std::string* value);
// The path as the system's calls take it at any length: on Windows with the
// "\\?\" prefix of long paths, which takes paths beyond MAX_PATH; else as
// it is.
std::string anyLengthPath(const std::string& path);
// The directory for temporary files of the system, without a trailing separator.
std::string systemTemporaryDirectory();
// A new directory of a unique name inside parent; its path.
std::string makeUniqueDirectory(const std::string& parent, const std::string& prefix);

}  // namespace vu::test
