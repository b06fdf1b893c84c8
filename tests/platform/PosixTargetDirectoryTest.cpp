// Directories of a target tree opened below their root, and the copy's data
// by the kernel: links below the root refused, the new file's mode, the
// temporary name, the kernel copy with its fallback and sparse files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFile.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

// Fills with letters that follow i * 7 modulo 26, moved on by one letter after each 251 bytes:
// bytes 0, 1 and 2 are 'a', 'h' and 'o', and byte 251 is 'q' where the plain sequence would give
// 'p'. As 251 divides no power of two, a block copied to the wrong page differs from what belongs
// there; a shift by 4096 bytes, for instance, changes the letters, so comparing contents also
// finds misplaced data.
std::string patternContent(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

void putInto(ITargetDirectory& dir, const std::string& name, const std::string& content,
             uint32_t permissions = 0666) {
    const auto out = dir.createForWriting(name, TargetHint::None, FilePermissions{permissions});
    out->write(content.data(), content.size());
    out->close();
}

// All rows share one tree, reached either as "real" or through the link "root". Each row is tried
// without create and then with it, and whatever opens receives a file "probe"; the checks after
// the loop use that file to find out whether some row got out through a link or "..".
TEST(PosixTargetDirectory, LinksBelowTheRootAreRefusedTheRootItselfIsFollowed) {
    PosixFileSystem fs;
    TempDir tmp;
    const std::string real = tmp / "real", other = tmp / "other";
    makeDirectories(real + "/a/b");
    makeDirectories(other + "/b");
    ASSERT_EQ(::symlink(real.c_str(), (tmp / "root").c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), (real + "/link").c_str()), 0);
    // The link's target is relative, so it stands for real/nowhere; the last check of the test
    // makes sure that create did not make that directory through the link.
    ASSERT_EQ(::symlink("nowhere", (real + "/dangling").c_str()), 0);
    writeFile(real + "/file", "x");
    const struct {
        const char* root;
        const char* below;
        bool opens;        // without create
        bool made;         // with create
        const char* makes; // what create makes, relative to real
    } rows[] = {
        {"real", "", true, true, ""},
        {"root", "", true, true, ""},           // the root as typed may be a link
        {"root", "a/b", true, true, ""},
        {"root/a", "b", true, true, ""},
        {"root", "link", false, false, ""},     // a link to a directory below the root
        {"root", "link/b", false, false, ""},
        {"root", "dangling", false, false, ""},
        {"root", "dangling/x", false, false, ""},
        {"root", "file", false, false, ""},
        {"root", "file/x", false, false, ""},
        {"root", "a/new/newer", false, true, "a/new/newer"},
        {"root/fresh/root", "x", false, true, "fresh/root/x"},  // a missing root with its parents
        {"root", "a/../../other", false, false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.root << " / " << row.below);
        const std::string root = tmp / row.root;
        // This has to come before the call with create, which would make the missing directory and
        // so turn the expected refusal of rows such as "a/new/newer" into a success.
        EXPECT_EQ(fs.openTargetDirectory(root, row.below, false) != nullptr, row.opens);
        const auto made = fs.openTargetDirectory(root, row.below, true);
        EXPECT_EQ(made != nullptr, row.made);
        // An empty string means that the row makes nothing: its directory was there before, or the
        // open is refused.
        if (*row.makes) {
            EXPECT_TRUE(std::filesystem::is_directory(real + "/" + row.makes));
        }
        if (made) putInto(*made, "probe", "p");
    }
    // Only the "b" made at the start may be here. A probe in other would have come through "link"
    // or "a/../../other", one in other/b through "link/b".
    EXPECT_EQ(listDirectory(other), std::vector<std::string>{"b"});
    EXPECT_EQ(listDirectory(other + "/b"), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(real + "/nowhere"));
}

TEST(PosixTargetDirectory, PathTooLongForTheSystemFailsThoughTheOpenDirectoryReachesIt) {
    PosixFileSystem fs;
    TempDir tmp;
    std::string deep = tmp.path();
    while (deep.size() < PATH_MAX - 250) {
        deep += "/" + std::string(200, 'v');
        ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
    }
    const std::string below(PATH_MAX - deep.size(), 'b');
    ASSERT_LT(below.size(), std::size_t{NAME_MAX});
    ASSERT_NE(::mkdir((deep + "/" + below).c_str(), 0777), 0);  // too long by its path
    EXPECT_FALSE(fs.openTargetDirectory(deep, below, true));

    const auto dir = fs.openTargetDirectory(deep, "", false);
    ASSERT_TRUE(dir);
    try {
        dir->createForWriting(std::string(PATH_MAX - deep.size(), 'n'), TargetHint::NothingFound, FilePermissions{0666});
        ADD_FAILURE() << "created";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.code(), ioPathNotFound);
    }
    putInto(*dir, "kurz", "fits");
    EXPECT_EQ(readFile(deep + "/kurz"), "fits");
}

// The object stands for the directory that was opened, not for its path. After the swap t/sub
// leads to "elsewhere", while the opened directory goes on as t/moved, and lookups and new files
// must follow the latter.
TEST(PosixTargetDirectory, DirectorySwappedForALinkAfterItsOpenIsNotWrittenThrough) {
    PosixFileSystem fs;
    TempDir tmp;
    makeDirectories(tmp / "t/sub");
    makeDirectories(tmp / "elsewhere");
    const auto dir = fs.openTargetDirectory(tmp / "t", "sub", false);
    ASSERT_TRUE(dir);
    ASSERT_EQ(::rename((tmp / "t/sub").c_str(), (tmp / "t/moved").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "t/sub").c_str()), 0);

    EXPECT_FALSE(dir->fileTimeAndSize("f"));
    putInto(*dir, "f", "data");
    EXPECT_EQ(readFile(tmp / "t/moved/f"), "data");
    EXPECT_EQ(listDirectory(tmp / "elsewhere"), std::vector<std::string>{});
    EXPECT_TRUE(dir->stillExists());

    std::filesystem::remove_all(tmp / "t/moved");
    // The path t/sub still leads to an existing directory through the link, so a check by name
    // would wrongly say yes here.
    EXPECT_FALSE(dir->stillExists());
}

// The rows follow (source | 0200) & 0666 & ~umask: the owner can always write the copy, and
// execute and set-user-ID bits are not taken over. Source 0444 becomes 0644 and, with the umask
// 027, 0640; source 0000 leaves just 0200.
TEST(PosixTargetDirectory, NewFileHasTheDefaultModeLimitedToTheSource) {
    PosixFileSystem fs;
    TempDir tmp;
    // The umask belongs to the whole process. 027 takes write from the group and everything from
    // others, which lets the rows tell a mode limited by the umask from one copied off the source.
    const mode_t mask = ::umask(027);
    const auto dir = fs.openTargetDirectory(tmp.path(), "", false);
    ASSERT_TRUE(dir);
    const struct {
        uint32_t source;
        mode_t copy;  // with the umask 027
    } rows[] = {{0600, 0600}, {0644, 0640}, {0666, 0640}, {0444, 0640}, {0751, 0640}, {0000, 0200}, {04755, 0640}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << row.source);
        // New, then replacing a more open file.
        for (int round = 0; round < 2; ++round) {
            putInto(*dir, "f", "x", row.source);
            struct stat st {};
            ASSERT_EQ(::stat((tmp / "f").c_str(), &st), 0);
            // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky
            // bits, so the row 04755 would fail if its special bit reached the copy.
            EXPECT_EQ(st.st_mode & 07777, row.copy);
            // Opens the file up for the second round, in which the replacement must get the row's
            // mode again and not inherit 0666 from the file it replaces.
            ASSERT_EQ(::chmod((tmp / "f").c_str(), 0666), 0);
        }
        ::unlink((tmp / "f").c_str());
    }
    ::umask(mask);
}

TEST(PosixTargetDirectory, TemporaryNameIsOneFormDerivedFromTheTargetsName) {
    EXPECT_EQ(posix::temporaryNameFor("daten.dat"), ".~daten.dat.vutmp");
    // Both names have 251 characters and differ in the last one alone. The prefix and suffix add
    // 8, which makes 259 and exceeds NAME_MAX of 255, so the name has to be shortened, and plainly
    // cutting off its end would give both the same temporary name.
    const std::string longA = std::string(250, 'n') + "a", longB = std::string(250, 'n') + "b";
    const std::string tempA = posix::temporaryNameFor(longA), tempB = posix::temporaryNameFor(longB);
    EXPECT_LE(tempA.size(), std::size_t{NAME_MAX});
    EXPECT_NE(tempA, tempB);
    EXPECT_TRUE(tempA.starts_with(".~nnn") && tempA.ends_with(".vutmp")) << tempA;
    // The same name must give the same result on each call; otherwise a later copy could not find
    // the temporary file an earlier one left behind.
    EXPECT_EQ(posix::temporaryNameFor(longA), tempA);
}

TEST(PosixTargetDirectory, StaleTemporaryIsRemovedByTheNextCopyOfThatName) {
    PosixFileSystem fs;
    // With the unnamed file it stands in the way of a replace; under a
    // temporary name in the way of every copy.
    const struct {
        const char* what;
        bool targetExists;
        // Two of the ways call createUnderTemporaryName directly, so the temporary name is tested
        // whatever way fs.createForWriting would choose on this file system.
        std::function<std::unique_ptr<IOutputFile>(const std::string&)> create;
    } ways[] = {
        {"unnamed, replacing", true, [&fs](const std::string& p) { return fs.createForWriting(p, Durability::Normal); }},
        {"temporary name, new", false,
         [](const std::string& p) { return posix::createUnderTemporaryName(p, Durability::Normal); }},
        {"temporary name, replacing", true,
         [](const std::string& p) { return posix::createUnderTemporaryName(p, Durability::Normal); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        // A fresh directory for each way, as the "f" of an earlier one would turn the "new" case
        // into a replacement.
        TempDir tmp;
        if (way.targetExists) writeFile(tmp / "f", "old");
        writeFile(tmp / ".~f.vutmp", "stale");
        const auto out = way.create(tmp / "f");
        out->write("new", 3);
        out->close();
        EXPECT_EQ(readFile(tmp / "f"), "new");
        // A single entry shows both that the stale file is gone and that the copy left no
        // temporary file of its own.
        EXPECT_EQ(listDirectory(tmp.path()), std::vector<std::string>{"f"});
    }
}

// An input file of no particular platform, which the output file copies
// through its own write.
class StringInput final : public IInputFile {
public:
    explicit StringInput(std::string content) : content_(std::move(content)) {}
    std::size_t read(void* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, content_.size() - at_);
        std::memcpy(buffer, content_.data() + at_, n);
        at_ += n;
        return n;
    }
    void close() override {}
    FilePermissions permissions() const override { return {0644}; }

private:
    std::string content_;
    std::size_t at_ = 0;
};

// Copies each size in three ways: from an untouched file, from a file whose first byte has been
// read, and from an input that is no file of this platform. The sizes include an empty source, and
// 128 KiB both exactly and with one byte more.
TEST(PosixTargetDirectory, CopyFromGivesTheSourceByteForByte) {
    PosixFileSystem fs;
    TempDir tmp;
    for (const std::size_t size : {0, 1, 2048, 3000, 128 * 1024, 128 * 1024 + 1, 3 * 1024 * 1024 + 7}) {
        SCOPED_TRACE(size);
        const std::string content = patternContent(size);
        writeFile(tmp / "source", content);
        {
            const auto in = fs.openForReading(tmp / "source");
            const auto out = fs.createForWriting(tmp / "kernel", Durability::Normal);
            out->copyFrom(*in);
            out->close();
        }
        EXPECT_EQ(readFile(tmp / "kernel"), content);
        {
            // A source read from already, and one of another kind, go through the buffer.
            const auto in = fs.openForReading(tmp / "source");
            char first = 0;
            // For the empty source n is 0 and the write below adds nothing. Otherwise copyFrom has
            // to go on at the second byte; starting over would repeat the first one and make the
            // copy a byte too long.
            const std::size_t n = in->read(&first, 1);
            const auto out = fs.createForWriting(tmp / "buffered", Durability::Normal);
            out->write(&first, n);
            out->copyFrom(*in);
            out->close();
        }
        EXPECT_EQ(readFile(tmp / "buffered"), content);
        {
            StringInput in(content);
            const auto out = fs.createForWriting(tmp / "other", Durability::Normal);
            out->copyFrom(in);
            out->close();
        }
        EXPECT_EQ(readFile(tmp / "other"), content);
    }
}

// A directory on another file system than the temporary directory's, where
// the kernel refuses to copy from one to the other; removed at the end.
class OtherFileSystemDir {
public:
    OtherFileSystemDir() {
        std::string pattern = "/dev/shm/vu-test-XXXXXX";
        // mkdtemp puts the name it chose into the pattern's own buffer, so pattern is the path
        // afterwards. If it fails, path_ stays empty, which tells the test to skip and the
        // destructor to remove nothing.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~OtherFileSystemDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    // A copy would remove the directory in its destructor while the other object still uses it.
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(PosixTargetDirectory, CopyBetweenFileSystemsGoesThroughTheBufferHolesIncluded) {
    PosixFileSystem fs;
    TempDir tmp;
    OtherFileSystemDir other;
    struct stat here {}, there {};
    // Equal device numbers mean one file system, where the copy would not have to cross a border
    // and the test would show nothing about the fallback.
    if (other.path().empty() || ::stat(tmp.path().c_str(), &here) != 0 ||
        ::stat(other.path().c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";

    const std::string piece = patternContent(300 * 1024);
    {
        const int fd = ::open((tmp / "sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // 300 KiB of data at 8 MiB in a file of 64 MiB, so there is a hole on either side of the
        // data.
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), 8 << 20), static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
        ::close(fd);
    }
    writeFile(tmp / "dense", piece);
    for (const char* name : {"dense", "sparse"}) {
        SCOPED_TRACE(name);
        const auto in = fs.openForReading(tmp / name);
        const auto out = fs.createForWriting(other.path() + "/" + name, Durability::Normal);
        out->copyFrom(*in);
        out->close();
        EXPECT_EQ(readFile(other.path() + "/" + name), readFile(tmp / name));
    }
    struct stat st {};
    ASSERT_EQ(::stat((other.path() + "/sparse").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{64} << 20);
    // st_blocks counts units of 512 bytes. Writing out merely the hole in front of the data would
    // already take 8 MiB and fail here, as would filling the long one behind it.
    EXPECT_LT(st.st_blocks * 512, off_t{8} << 20);
}

TEST(PosixTargetDirectory, SparseSourceStaysSparse) {
    PosixFileSystem fs;
    TempDir tmp;
    // The shift is done in off_t because 2 << 30 does not fit into a 32-bit int. The size itself
    // is one more than the largest signed 32-bit number, so offsets kept in such a type would fail
    // as well.
    constexpr off_t kSize = off_t{2} << 30;  // 2 GiB, nearly all hole
    const std::string piece = patternContent(5000);
    {
        const int fd = ::open((tmp / "sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), 1 << 20), static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(::pwrite(fd, piece.data(), piece.size(), kSize / 2), static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(::ftruncate(fd, kSize), 0);  // ends in a hole
        ::close(fd);
    }
    const auto in = fs.openForReading(tmp / "sparse");
    const auto out = fs.createForWriting(tmp / "copy", Durability::Normal);
    out->copyFrom(*in);
    out->close();

    struct stat st {};
    ASSERT_EQ(::stat((tmp / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LT(st.st_blocks * 512, off_t{16} << 20);
    const int fd = ::open((tmp / "copy").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string back(piece.size(), '\0');
    // Reads back just the two pieces, at 1 MiB and at 1 GiB, instead of loading 2 GiB into memory.
    for (const off_t at : {off_t{1} << 20, kSize / 2}) {
        ASSERT_EQ(::pread(fd, back.data(), back.size(), at), static_cast<ssize_t>(back.size()));
        EXPECT_EQ(back, piece);
    }
    // Starts with a byte that is not zero, so the comparison below depends on what pread stored.
    char zeros[16] = {1};
    ASSERT_EQ(::pread(fd, zeros, sizeof zeros, kSize - 16), 16);
    EXPECT_EQ(std::string(zeros, 16), std::string(16, '\0'));
    ::close(fd);
}

TEST(PosixTargetDirectory, LargeFileWrittenOutInPartsIsTheSourceByteForByteHolesIncluded) {
    // A large file goes to its device a part at a time while it is copied:
    // the parts join without a gap or a seam, also where data runs across
    // their borders, and the holes of a sparse one stay holes.
    PosixFileSystem fs;
    TempDir tmp;
    constexpr off_t kMiB = off_t{1} << 20;
    const struct {
        const char* what;
        off_t size;
        // In the sparse row the first run goes from 31 MiB to 5 bytes past 33 MiB, the second lies
        // half before and half after 96 MiB, and the third ends exactly at the file's size, so
        // that file does not end in a hole.
        std::vector<std::pair<off_t, std::size_t>> data;  // where, how much; the rest a hole
    } rows[] = {
        {"dense, the last part short", 70 * kMiB + 3, {{0, static_cast<std::size_t>(70 * kMiB + 3)}}},
        {"sparse, data across the borders of parts and at its end",
         160 * kMiB,
         {{31 * kMiB, static_cast<std::size_t>(2 * kMiB + 5)},
          {96 * kMiB - 4096, 8192},
          {160 * kMiB - 5000, 5000}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        {
            const int fd = ::open((tmp / "source").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            // Sets the full size first, which makes the whole file a hole; the writes below then
            // fill only the listed runs.
            ASSERT_EQ(::ftruncate(fd, row.size), 0);
            for (const auto& [at, length] : row.data) {
                // Starts each run at a place in the pattern that depends on its offset, so runs do
                // not all begin alike. For 31 MiB the remainder is 101: the string is made 101
                // bytes longer and written from its byte 101 on.
                const std::string piece = patternContent(length + static_cast<std::size_t>(at % 251));
                ASSERT_EQ(::pwrite(fd, piece.data() + at % 251, length, at), static_cast<ssize_t>(length));
            }
            ::close(fd);
        }
        {
            const auto in = fs.openForReading(tmp / "source");
            const auto out = fs.createForWriting(tmp / "copy", Durability::Normal);
            out->copyFrom(*in);
            out->close();
        }
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents on a mismatch,
        // up to 160 MiB each.
        EXPECT_TRUE(readFile(tmp / "copy") == readFile(tmp / "source"));
        struct stat source {}, copy {};
        ASSERT_EQ(::stat((tmp / "source").c_str(), &source), 0);
        ASSERT_EQ(::stat((tmp / "copy").c_str(), &copy), 0);
        EXPECT_EQ(copy.st_size, row.size);
        // No more blocks than the source's data, give or take a block at each end of a piece.
        EXPECT_LE(copy.st_blocks, source.st_blocks + 8 * static_cast<blkcnt_t>(row.data.size()));
    }
}

TEST(PosixTargetDirectory, NamesAreExactOnlyOnFileSystemsKnownToTellEveryNameApart) {
    // A directory whose names are exact lets the run spare the target lookups
    // of a directory it has just made; where a second name could find the
    // first file (vfat, exFAT, a directory that folds case), it must not.
    const struct {
        const char* type;
        bool exact;
    } rows[] = {
        {"tmpfs", true},
        {"ramfs", false},  // not known to compare names byte for byte: taken as folding, as vfat is
    };
    PosixFileSystem fs;
    TempDir tmp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        const std::string point = tmp / row.type;
        makeDirectories(point);
        if (::mount("none", point.c_str(), row.type, 0, nullptr) != 0)
            GTEST_SKIP() << "no " << row.type << " could be mounted (" << std::strerror(errno) << "): needs root";
        // Unmounts however the round ends, also when an assertion returns early. It is declared
        // after tmp and before dir, so dir is closed first, then the mount goes, and only then
        // does tmp remove its tree. MNT_DETACH takes the mount out of the tree even if something
        // still uses it.
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{point};
        // The file system just mounted is empty, so "sub" has to be created; the answer asked for
        // is thus that of a directory inside the mount.
        const std::unique_ptr<ITargetDirectory> dir = fs.openTargetDirectory(point, "sub", true);
        ASSERT_NE(dir, nullptr);
        EXPECT_EQ(dir->namesAreExact(), row.exact);
    }
}

TEST(PosixTargetDirectory, NamesLookedUpAheadAreWhatTheirLookupGivesTillTheLookAheadEnds) {
    // A pass over the directory has its names looked up on another thread;
    // what it gives must be what a lookup at the time gives, a name that is
    // not there included. A stale temporary goes by the listing, one that a
    // live run holds stays; a stop, or a file written, ends the look-ahead.
    PosixFileSystem fs;
    TempDir tmp;
    const std::string dst = tmp / "dst";
    makeDirectories(dst + "/dir");
    writeFile(dst + "/plain", "content");
    writeFile(dst + "/.hidden", "x");
    ASSERT_EQ(::symlink("plain", (dst + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dst + "/dangling").c_str()), 0);
    writeFile(dst + "/.~old.vutmp", "left by a killed run");
    writeFile(dst + "/.~held.vutmp", "written by a live run");
    const int held = ::open((dst + "/.~held.vutmp").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::unique_ptr<ITargetDirectory> dir = fs.openTargetDirectory(dst, "", false);
    ASSERT_NE(dir, nullptr);
    const auto lookedUp = [&](const std::string& name, std::optional<FileStatus>& status) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!dir->lookedUpAhead(name, status)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };

    ASSERT_TRUE(dir->lookUpNamesAhead(true));
    for (const char* name : {"plain", "dir", ".hidden", "link", "dangling", "missing", ".~held.vutmp"}) {
        SCOPED_TRACE(name);
        std::optional<FileStatus> ahead;
        ASSERT_TRUE(lookedUp(name, ahead));
        const std::optional<FileStatus> now = dir->fileTimeAndSize(name);
        ASSERT_EQ(ahead.has_value(), now.has_value());
        if (!now) continue;
        EXPECT_EQ(ahead->Attr, now->Attr);
        EXPECT_EQ(ahead->Size, now->Size);
        EXPECT_EQ(ahead->Time, now->Time);
    }
    EXPECT_FALSE(pathExists(dst + "/.~old.vutmp"));
    EXPECT_TRUE(pathExists(dst + "/.~held.vutmp"));
    ::close(held);

    std::optional<FileStatus> status;
    dir->stopLookingAhead();
    EXPECT_FALSE(dir->lookedUpAhead("plain", status));
    ASSERT_TRUE(dir->lookUpNamesAhead(false));
    ASSERT_TRUE(lookedUp("plain", status));
    putInto(*dir, "new", "new");
    EXPECT_FALSE(dir->lookedUpAhead("plain", status));
}

}  // namespace
}  // namespace vu::test
