/*
 * Gives a test a directory of its own for as long as a TempDir lives, and reads, writes, lists and
 * removes files for fixtures through the standard library.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vu::test {

TempDir::TempDir() {
    path_ = makeUniqueDirectory(systemTemporaryDirectory(), "vu-test-");
}

TempDir::~TempDir() { removeAll(path_); }

void removeAll(const std::string& shortPath) {
    const std::string path = anyLengthPath(shortPath);
    std::error_code ec;
    // Give write permission back so that read-only entries can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are changed through a link to its target, which may lie outside the tree, so
        // links are skipped. A directory gets its owner bits before the iterator steps into it.
        if (!it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path, ec);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file inserts nothing and sets the fail bit of s, yet s.str() still gives "".
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    // The iterator gives names in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vu::test
