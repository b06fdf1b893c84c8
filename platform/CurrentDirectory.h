// The program's current directory: the directory the chooser opened last,
// against which the file system resolves a relative path (a job directory
// typed without its leading separator).
//
// It is the program's own state, kept as a text. The process's working
// directory does not follow it: a working directory on a file system keeps
// that file system busy, so a USB stick whose directory was chosen could not
// be unmounted while the program runs. From the first setting on, the
// working directory is the root.
#pragma once

#include <string>

namespace vu {

// The current directory, absolute; "" until it is first set, when relative
// paths resolve against the process's working directory.
std::string programCurrentDirectory();

// Makes the absolute directory text the current directory (nothing is
// looked up), and at the first setting the root the process's working
// directory. "" forgets it again.
void setProgramCurrentDirectory(const std::string& absoluteDirectory);

// What the platform layer tells of its paths: whether the system takes a
// path as it is, without the current directory before it (from the root on
// POSIX; a drive or a root on Windows).
bool isAbsoluteSystemPath(const std::string& path);
// Moves the process's working directory to the root at the first setting of
// the current directory (see above); stays where it is should it not be
// entered.
void leaveStartDirectory() noexcept;

// A path as the system is to reach it: a relative one joined to the current
// directory, an absolute one as it is. "" (the stripped root) stays "", and
// before the first setting every path stays as it is.
class SystemPath {
public:
    explicit SystemPath(const std::string& path);
    SystemPath(std::string&&) = delete;  // it refers to the path it is given
    SystemPath(const SystemPath&) = delete;
    SystemPath& operator=(const SystemPath&) = delete;

    const std::string& str() const { return joined_.empty() ? path_ : joined_; }
    const char* c_str() const { return str().c_str(); }

private:
    const std::string& path_;
    std::string joined_;  // empty when the path needs no joining
};

}  // namespace vu
