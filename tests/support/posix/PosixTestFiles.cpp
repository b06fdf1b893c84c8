/*
 * Implements the fixture helpers with POSIX calls, most of them a single system call. Helpers that
 * change a file or its times throw when the call fails, while markHiddenAndSystem returns false
 * instead.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "support/TestFiles.h"

namespace vu::test {

bool runsUnderWine() { return false; }

void makeDirectory(const std::string& path) {
    // An existing directory counts as a failure too, and the umask narrows the mode.
    if (::mkdir(path.c_str(), 0777) != 0) throw std::runtime_error("cannot make the directory " + path);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void setReadOnly(const std::string& path, bool readOnly) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + path);
    // Just the owner's write bit changes: 0644 becomes 0444 and back.
    const mode_t mode = readOnly ? st.st_mode & ~mode_t(S_IWUSR) : st.st_mode | S_IWUSR;
    if (::chmod(path.c_str(), mode & 07777) != 0) throw std::runtime_error("cannot change " + path);
}

bool markHiddenAndSystem(const std::string& path, bool hidden, bool system) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%x", (hidden ? 2 : 0) | (system ? 4 : 0));
    // Hidden and system together store "0x6", without a terminating zero. Flags of 0 let the call
    // create the attribute or replace an earlier one.
    return ::lsetxattr(path.c_str(), "user.DOSATTRIB", text, std::char_traits<char>::length(text), 0) == 0;
}

void setFileSize(const std::string& path, std::uint64_t size) {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot resize " + path);
}

void setLastWriteTime(const std::string& path, std::int64_t secondsSinceEpoch) {
    // The first entry is the access time, the second the last-write time; both get the same whole
    // second.
    const timespec times[2] = {{static_cast<time_t>(secondsSinceEpoch), 0},
                               {static_cast<time_t>(secondsSinceEpoch), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot touch " + path);
}

std::string entryState(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    // The mode includes the file type and is printed in decimal: a plain file with 0644 starts
    // with "33188". The access time is left out, so merely reading a file keeps its state the
    // same.
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    char stamp[256];
    const ssize_t n = ::lgetxattr(path.c_str(), "user.VU_Dadavizav.archive", stamp, sizeof stamp);
    if (n > 0) state += " stamp " + std::string(stamp, static_cast<std::size_t>(n));
    return state;
}

void setEnvironment(const std::string& name, const std::string* value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

std::string anyLengthPath(const std::string& path) { return path; }

std::string systemTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return base && *base ? base : "/tmp";
}

std::string makeUniqueDirectory(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X in place, so pattern then holds the path of the new directory.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace vu::test
