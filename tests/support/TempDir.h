// A fresh temporary directory per test, removed with everything in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace vu::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + separator + name, whose own "/" are the system's separators
    std::string operator/(const std::string& name) const { return joinPath(path_, native(name)); }

private:
    std::string path_;
};

// Small file helpers for fixtures.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// Removes path with everything below it, read-only entries included; nothing
// when it is not there.
void removeAll(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string& path);

}  // namespace vu::test
