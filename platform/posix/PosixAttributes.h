// Internal to the POSIX layer: the Windows-born attribute value of an entry
// (read-only, hidden, system, directory, archive, link), the archive stamp,
// the stored DOS attributes of Samba and Wine, and the packed MS-DOS time.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/DosTime.h"
#include "platform/FileSystem.h"

namespace vu::posix {

// Extended attribute that records the state in which the archive attribute
// was last cleared.
inline constexpr const char* kArchiveStampName = "user.VU_Dadavizav.archive";
// DOS attributes as Samba and Wine store them; read, never written.
inline constexpr const char* kDosAttribName = "user.DOSATTRIB";

using vu::packDosTime;
// A file time (seconds since the epoch) in local time, packed and clamped.
int32_t packDosTime(const struct timespec& time);

// The DOS attribute word of a user.DOSATTRIB value: the hex text ("0x22"),
// or Samba's binary form of versions 1 to 5. Nothing for any other value.
std::optional<uint32_t> parseDosAttrib(std::string_view value);

// The archive stamp of a file in this state (modification time, size, inode).
std::string archiveStamp(const struct stat& st);

// What one directory entry is: its status (following a symbolic link), and
// whether the entry itself is a link and whether that link dangles (then st
// is the link's own status).
struct EntryStatus {
    struct stat st {};
    bool isLink = false;
    bool dangling = false;
};

// What a status lookup tells of a file's content.
inline ContentIdentity contentIdentityOf(const struct stat& st) {
    constexpr int64_t kNs = 1000000000;
    return ContentIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                           static_cast<int64_t>(st.st_size),
                           static_cast<int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                           static_cast<int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

// Status of a path as a directory entry: lstat, and stat again for a link.
// dirFd may be AT_FDCWD. False when the entry does not exist. errno is kept.
bool statEntry(int dirFd, const char* name, EntryStatus& entry);

// Works out attribute values. One instance serves one search or one single
// lookup: it remembers which file system it met last, so that a search asks
// for the kind of file system once and does not repeat extended-attribute
// calls that the file system refused. It is not kept longer, since a device
// number can come back with another file system mounted.
class AttributeProbe {
public:
    // The complete attribute value of an entry. dirFd/name reach the entry
    // (dirFd may be AT_FDCWD); path is the same entry as a whole path, for
    // the calls that have no variant relative to a directory. Without stored,
    // only what the status tells: no hidden, system or archive bit that the
    // file system keeps apart.
    int32_t attributes(int dirFd, const char* name, const char* path, const EntryStatus& entry,
                       bool stored = true);

    // Sets read-only as attr says and clears the archive attribute. 0 or an
    // I/O code.
    int setAttributes(const char* path, int32_t attr);

private:
    enum class Kind { Unknown, Fat, ExtendedAttributes, Plain };

    // The kind of file system of an entry on device dev, asked once per device met.
    Kind kindOf(dev_t dev, const char* path);
    // Hidden, system and archive bits of a regular file or directory.
    int32_t storedBits(int dirFd, const char* name, const char* path, const EntryStatus& entry);
    int32_t fatBits(int dirFd, const char* name, const EntryStatus& entry);
    int32_t extendedAttributeBits(int dirFd, const char* name, const char* path, const EntryStatus& entry);
    int setFatAttributes(const char* path, int32_t attr);

    Kind kind_ = Kind::Unknown;
    dev_t device_ = 0;
};

}  // namespace vu::posix
