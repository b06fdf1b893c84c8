// Attribute values of directory entries, the archive stamp and the packed
// MS-DOS time.
#include "platform/posix/PosixAttributes.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixErrors.h"

namespace vu::posix {
namespace {

constexpr unsigned long kExfatMagic = 0x2011BAB0;

// The DOS bits that a stored attribute word contributes.
constexpr uint32_t kDosHidden = 0x02, kDosSystem = 0x04, kDosArchive = 0x20;
// Samba's flag for "the attribute word is valid" in versions 3 to 5.
constexpr uint32_t kDosInfoAttribValid = 0x01;

uint16_t little16(std::string_view v, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(v[at]) | (static_cast<unsigned char>(v[at + 1]) << 8));
}

uint32_t little32(std::string_view v, std::size_t at) {
    return uint32_t{little16(v, at)} | (uint32_t{little16(v, at + 2)} << 16);
}

std::size_t alignUp(std::size_t offset, std::size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

std::optional<uint32_t> parseHexText(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : text.substr(2)) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

// The calls for extended attributes relative to an open directory came with
// Linux 6.13; before, the whole path is walked again for each of them.
#ifdef __x86_64__
constexpr long kGetXattrAt = 464, kListXattrAt = 465;
#else
constexpr long kGetXattrAt = -1, kListXattrAt = -1;
#endif
std::atomic<bool> noXattrAt{kListXattrAt < 0};

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

bool relativeCallRefused(long result) {
    if (result >= 0 || errno != ENOSYS) return false;
    noXattrAt.store(true, std::memory_order_relaxed);
    return true;
}

ssize_t listAttributes(int dirFd, const char* name, const char* path, char* list, std::size_t size) {
    if (dirFd != AT_FDCWD && !noXattrAt.load(std::memory_order_relaxed)) {
        const long n = ::syscall(kListXattrAt, dirFd, name, 0u, list, size);
        if (!relativeCallRefused(n)) return n;
    }
    return ::listxattr(path, list, size);
}

ssize_t getAttribute(int dirFd, const char* name, const char* path, const char* attribute, void* value,
                     std::size_t size) {
    if (dirFd != AT_FDCWD && !noXattrAt.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
        const long n = ::syscall(kGetXattrAt, dirFd, name, 0u, attribute, &args, sizeof args);
        if (!relativeCallRefused(n)) return n;
    }
    return ::getxattr(path, attribute, value, size);
}

// A regular file that we know nothing stored about has never been backed up
// by us; a directory carries no archive attribute of its own here.
int32_t archiveWithoutKnowledge(const struct stat& st) { return S_ISREG(st.st_mode) ? faArchive : 0; }

}  // namespace

int32_t packDosTime(const struct timespec& time) {
    struct tm tm {};
    if (!::localtime_r(&time.tv_sec, &tm)) {
        // Beyond what the C library can break down: far before or far after.
        return packDosTime(time.tv_sec < 0 ? LocalDateTime{1900, 1, 1} : LocalDateTime{9999, 1, 1});
    }
    return packDosTime(LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                     tm.tm_sec, 0});
}

std::optional<uint32_t> parseDosAttrib(std::string_view value) {
    // Samba's binary form starts with the hex text too (often empty), ended
    // by a NUL; then, aligned to 2, the version and the union's level (equal),
    // then, aligned to 4, the info block. Version 1 opens with the attribute
    // word; versions 2 to 5 put a flags word before it. Wine and older Samba
    // store the hex text alone.
    const std::size_t nul = value.find('\0');
    const std::optional<uint32_t> hex = parseHexText(value.substr(0, nul));
    if (nul == std::string_view::npos) return hex;

    std::size_t offset = alignUp(nul + 1, 2);
    if (offset + 4 > value.size()) return hex;
    const uint16_t version = little16(value, offset);
    const uint16_t level = little16(value, offset + 2);
    if (version != level || version < 1 || version > 5) return hex;
    offset = alignUp(offset + 4, 4);
    const std::size_t attribAt = version == 1 ? offset : offset + 4;
    if (attribAt + 4 > value.size()) return hex;
    if (version >= 3 && !(little32(value, offset) & kDosInfoAttribValid)) return hex;
    return little32(value, attribAt);
}

std::string archiveStamp(const struct stat& st) {
    // Text, so that getfattr shows it plainly: "<seconds>.<nanoseconds> <size> <inode>"
    // of the modification time, the length and the inode number.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "%" PRId64 ".%09ld %" PRId64 " %" PRIu64,
                                static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec),
                                static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino));
    return std::string(text, static_cast<std::size_t>(n));
}

bool statEntry(int dirFd, const char* name, EntryStatus& entry) {
    entry = EntryStatus{};
    if (::fstatat(dirFd, name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(entry.st.st_mode)) return true;
    entry.isLink = true;
    struct stat target {};
    if (::fstatat(dirFd, name, &target, 0) == 0) entry.st = target;
    else entry.dangling = true;
    return true;
}

AttributeProbe::Kind AttributeProbe::kindOf(dev_t dev, const char* path) {
    if (kind_ != Kind::Unknown && device_ == dev) return kind_;
    device_ = dev;
    struct statfs fs {};
    if (::statfs(path, &fs) == 0 && (fs.f_type == MSDOS_SUPER_MAGIC || static_cast<unsigned long>(fs.f_type) == kExfatMagic))
        kind_ = Kind::Fat;
    else
        kind_ = Kind::ExtendedAttributes;
    return kind_;
}

int32_t AttributeProbe::attributes(int dirFd, const char* name, const char* path, const EntryStatus& entry,
                                   bool stored) {
    int32_t attr = entry.isLink ? faSymLink : 0;
    if (entry.dangling) {
        attr |= faSysFile;
    } else {
        const mode_t mode = entry.st.st_mode;
        if (S_ISDIR(mode)) attr |= faDirectory;
        else if (!S_ISREG(mode)) attr |= faSysFile;
        if (!(mode & S_IWUSR)) attr |= faReadOnly;
        if (stored && (S_ISDIR(mode) || S_ISREG(mode))) attr |= storedBits(dirFd, name, path, entry);
    }
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    if (base[0] == '.') attr |= faHidden;
    return attr;
}

int32_t AttributeProbe::storedBits(int dirFd, const char* name, const char* path, const EntryStatus& entry) {
    switch (kindOf(entry.st.st_dev, path)) {
    case Kind::Fat: return fatBits(dirFd, name, entry);
    case Kind::Plain: return archiveWithoutKnowledge(entry.st);
    default: return extendedAttributeBits(dirFd, name, path, entry);
    }
}

int32_t AttributeProbe::fatBits(int dirFd, const char* name, const EntryStatus& entry) {
    // Only FAT keeps the bits, behind an open file. The status said regular
    // file or directory, and O_NONBLOCK keeps an entry swapped for a FIFO in
    // the meantime from blocking.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (entry.isLink ? 0 : O_NOFOLLOW);
    const int fd = ::openat(dirFd, name, flags);
    if (fd < 0) return archiveWithoutKnowledge(entry.st);
    uint32_t bits = 0;
    const int rc = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        // exFAT of older kernels has no such call: go by the stamp, which
        // exFAT will refuse in turn.
        if (err == ENOTTY) kind_ = Kind::ExtendedAttributes;
        return archiveWithoutKnowledge(entry.st);
    }
    return static_cast<int32_t>(bits & (kDosHidden | kDosSystem | kDosArchive));
}

int32_t AttributeProbe::extendedAttributeBits(int dirFd, const char* name, const char* path,
                                              const EntryStatus& entry) {
    // A file nobody marked has no extended attributes at all: one listxattr
    // then tells everything, and only the names it lists are read.
    char names[1024];
    bool mayHaveStamp = false, mayHaveDos = false;
    const ssize_t listed = listAttributes(dirFd, name, path, names, sizeof names);
    if (listed < 0) {
        if (errno == ENOTSUP) kind_ = Kind::Plain;
        if (errno != ERANGE) return archiveWithoutKnowledge(entry.st);
        mayHaveStamp = mayHaveDos = true;
    }
    for (ssize_t i = 0; i < listed;) {
        const char* n = names + i;
        const std::size_t len = ::strnlen(n, static_cast<std::size_t>(listed - i));
        if (std::strcmp(n, kArchiveStampName) == 0) mayHaveStamp = true;
        if (std::strcmp(n, kDosAttribName) == 0) mayHaveDos = true;
        i += static_cast<ssize_t>(len) + 1;
    }

    std::optional<bool> stampMatches;
    if (mayHaveStamp) {
        char stamp[96];
        const ssize_t k = getAttribute(dirFd, name, path, kArchiveStampName, stamp, sizeof stamp);
        if (k >= 0) stampMatches = std::string_view(stamp, static_cast<std::size_t>(k)) == archiveStamp(entry.st);
        else if (errno == ERANGE) stampMatches = false;  // a stamp, but none of ours
    }
    std::optional<uint32_t> dos;
    if (mayHaveDos) {
        std::vector<char> value(256);
        ssize_t k = getAttribute(dirFd, name, path, kDosAttribName, value.data(), value.size());
        if (k < 0 && errno == ERANGE) {
            const ssize_t size = getAttribute(dirFd, name, path, kDosAttribName, nullptr, 0);
            if (size > 0) {
                value.resize(static_cast<std::size_t>(size));
                k = getAttribute(dirFd, name, path, kDosAttribName, value.data(), value.size());
            }
        }
        if (k >= 0) dos = parseDosAttrib(std::string_view(value.data(), static_cast<std::size_t>(k)));
    }

    int32_t bits = dos ? static_cast<int32_t>(*dos & (kDosHidden | kDosSystem)) : 0;
    if (S_ISREG(entry.st.st_mode) && stampMatches) bits |= *stampMatches ? 0 : faArchive;
    else if (dos) bits |= static_cast<int32_t>(*dos & kDosArchive);
    else bits |= archiveWithoutKnowledge(entry.st);
    return bits;
}

int AttributeProbe::setFatAttributes(const char* path, int32_t attr) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ioCodeFromErrno(errno);
    uint32_t bits = 0;
    int rc = ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &bits);
    if (rc == 0) {
        const uint32_t wanted = (bits & ~uint32_t{ATTR_RO | ATTR_ARCH}) | ((attr & faReadOnly) ? ATTR_RO : 0);
        if (wanted != bits) rc = ::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &wanted);
    }
    const int err = errno;
    ::close(fd);
    if (rc == 0) return 0;
    if (err == ENOTTY) {
        kind_ = Kind::ExtendedAttributes;
        return -1;
    }
    return ioCodeFromErrno(err);
}

int AttributeProbe::setAttributes(const char* path, int32_t attr) {
    struct stat st {};
    if (::stat(path, &st) != 0) return ioCodeFromErrno(errno);
    Kind kind = kindOf(st.st_dev, path);
    if (kind == Kind::Fat) {
        const int rc = setFatAttributes(path, attr);
        if (rc >= 0) return rc;
        kind = kind_;
    }

    const mode_t mode = st.st_mode & 07777;
    const mode_t wanted = (attr & faReadOnly) ? (mode & ~mode_t{S_IWUSR}) : (mode | S_IWUSR);
    if (!S_ISREG(st.st_mode)) {
        // Only files carry a stamp; for anything else the read-only bit is all.
        if (wanted != mode && ::chmod(path, wanted) != 0) return ioCodeFromErrno(errno);
        return 0;
    }
    if (kind == Kind::Plain) return ioCodeFromErrno(ENOTSUP);

    // Writing an extended attribute needs write access: a read-only file
    // lends it for the moment of writing the stamp.
    const bool lend = !(mode & S_IWUSR);
    if (lend && ::chmod(path, mode | S_IWUSR) != 0) return ioCodeFromErrno(errno);
    const std::string stamp = archiveStamp(st);
    if (::setxattr(path, kArchiveStampName, stamp.data(), stamp.size(), 0) != 0) {
        const int err = errno;
        if (err == ENOTSUP) kind_ = Kind::Plain;
        if (lend) ::chmod(path, mode);
        return ioCodeFromErrno(err);
    }
    const mode_t now = lend ? (mode | S_IWUSR) : mode;
    if (wanted != now && ::chmod(path, wanted) != 0) return ioCodeFromErrno(errno);
    return 0;
}

}  // namespace vu::posix
