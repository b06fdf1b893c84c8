// What the directory chooser shows of one directory, and the opening of a
// directory as the program's current one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vu {

struct DirectoryListing {
    std::vector<std::string> subdirectories;  // sorted for a reader
    std::vector<std::string> files;           // sorted for a reader
};

// The names in a directory, hidden ones left out. An entry's kind is taken
// from the type the directory lists for it; only a symbolic link and an
// entry of unknown type are looked up, so a directory of ten thousand
// subdirectories costs no status call per entry. Entries that are neither a
// directory nor a regular file (FIFOs, sockets, devices, dangling links) are
// not listed. After a status call that failed for a reason beyond its entry
// (a network server that stopped answering) no further entry is looked up,
// so a dead server costs its timeout once, not once per entry. A directory
// that cannot be read lists nothing.
DirectoryListing listDirectory(const std::string& directory);

// True when a failed status call of one entry says nothing about the next
// ones (the entry is gone, a dangling or looping link, no permission); false
// for a failure of the file system itself, such as a network server that
// stopped answering.
bool statusFailureConcernsTheEntryOnly(int err);

// Sorts names as a reader expects: by the user's collation, ties by bytes.
void sortNamesForDisplay(std::vector<std::string>& names);

// The absolute form of a directory text against base (an absolute directory):
// no doubled or trailing separators, no "." components; the root is "/".
// ".." is kept, for the system resolves it through symbolic links.
std::string absoluteDirectoryText(std::string_view text, std::string_view base);

// Makes directory, relative to the program's current directory, the new
// current directory (CurrentDirectory.h) and gives its absolute text: the
// lexical form when it has no "..", else the system's. throws EInOutError
// (the directory is missing, code 2 or 3, or may not be entered, code 5)
std::string enterDirectory(const std::string& directory);

// The components of an absolute directory text below the root: "/a/b" gives
// "a", "b"; "/" gives nothing.
std::vector<std::string> directoryComponents(std::string_view absoluteDirectory);

// The root that an absolute directory text begins at, as absoluteDirectoryText
// writes it: "/" on POSIX, where every path begins at the one root; where
// paths begin with a drive, that drive's root.
std::string rootOfDirectory(std::string_view absoluteDirectory);

}  // namespace vu
