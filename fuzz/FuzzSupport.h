// What both data-file fuzzers share: one private directory per process, plain
// file helpers that bypass the program's own layer, and a hard stop on a
// broken invariant so that libFuzzer keeps the input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vu::fuzz {

[[noreturn]] inline void invariantBroken(const char* what, int line) {
    std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
    std::abort();
}

#define VU_FUZZ_CHECK(cond) \
    do {                    \
        if (!(cond)) ::vu::fuzz::invariantBroken(#cond, __LINE__); \
    } while (0)

inline std::string& directoryPath() {
    static std::string path;
    return path;
}

inline void removeDirectory() {
    const std::string& dir = directoryPath();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                const std::string p = dir + "/" + name;
                ::chmod(p.c_str(), 0600);
                if (::unlink(p.c_str()) != 0) ::rmdir(p.c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// Created on first use and removed at exit. Memory-backed where the host has
// /dev/shm: every input is written, read and saved as real files.
inline const std::string& fuzzDirectory() {
    std::string& path = directoryPath();
    if (path.empty()) {
        struct stat st {};
        const char* tmp = std::getenv("TMPDIR");
        std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                           : tmp && *tmp                                      ? tmp
                                                                              : "/tmp";
        std::string pattern = base + "/vu-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) invariantBroken("mkdtemp", __LINE__);
        path = pattern;
        std::atexit(removeDirectory);
    }
    return path;
}

inline void writeWholeFile(const std::string& path, const uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    VU_FUZZ_CHECK(fd >= 0);
    VU_FUZZ_CHECK(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    VU_FUZZ_CHECK(::close(fd) == 0);
}

inline std::string readWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    VU_FUZZ_CHECK(fd >= 0);
    std::string content;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
    VU_FUZZ_CHECK(n == 0);
    ::close(fd);
    return content;
}

// Entries of the directory besides "." and ".."; a save must leave no temporary behind.
inline int entryCount(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    VU_FUZZ_CHECK(d != nullptr);
    int count = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(d);
    return count;
}

inline bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vu::fuzz
