// Small helpers shared by the files of the POSIX layer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

// Every file of the layer maps errno values to the program's codes.
#include "platform/posix/PosixErrors.h"

namespace vu::posix {

// Size of the one fixed buffer of every open input and output file: large
// enough that the copy loop's 2048-byte blocks cost one system call per
// 64 of them, small enough to keep a deep walk's memory flat.
inline constexpr std::size_t kFileBufferSize = 128 * 1024;

// The fixed buffer of one open input or output file, taken at its first use:
// a file that the kernel copies never needs one. A copy opens two files for
// every file it copies; a buffer given back is kept for the thread's next
// file instead of going back to the allocator, which at this size would hand
// it to the system and fetch fresh pages again. A file made on one thread
// and dropped on another (a copy made ahead) gives its buffer to the latter.
class FileBuffer {
public:
    FileBuffer() = default;
    ~FileBuffer();
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    char* get() const;

    struct Release {
        void operator()(char* block) const noexcept;
    };
    using Block = std::unique_ptr<char[], Release>;

private:
    mutable Block block_;
};

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);
// The last component of a path.
std::string nameOf(const std::string& path);

// Writes all of size bytes, retrying writes that store fewer. Gives 0 or the
// errno of the failure; ENOSPC for a write that stores nothing.
int writeAll(int fd, const char* p, std::size_t size) noexcept;

// A data file (job, settings or protocol file) is a regular file: a
// directory is refused, and so are a FIFO, which would hold the run up, and a
// device (code 5). throws EInOutError
void refuseIrregularDataFile(const struct stat& st);

// The read-only attribute holds also for root: an existing path whose owner
// write bit is clear, or a directory, is not opened for writing (code 5).
// Gives 0 when the path exists and may be written, else the errno of the
// lookup (ENOENT for a missing one). throws EInOutError
int refuseReadOnlyTarget(const std::string& path);
// The same for a name in the directory dirFd (which may be AT_FDCWD).
int refuseReadOnlyTarget(int dirFd, const char* name);

}  // namespace vu::posix
