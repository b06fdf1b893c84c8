#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include "platform/CurrentDirectory.h"
#include "platform/DirectoryListing.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/HelpEngine.h"
#include "support/TempDir.h"

namespace vu {
namespace {

using test::TempDir;
using test::writeFile;

// A mount table as a desktop machine in a container might have it.
constexpr const char* kMountInfo =
    "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "22 21 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "23 21 0:21 / /sys rw shared:2 - sysfs sysfs rw\n"
    "24 21 0:6 / /dev rw shared:3 - devtmpfs udev rw,size=8000k\n"
    "25 24 0:22 / /dev/shm rw shared:4 - tmpfs tmpfs rw\n"
    "26 21 0:23 / /run rw shared:5 - tmpfs tmpfs rw\n"
    "27 21 8:1 / /boot/efi rw shared:6 - vfat /dev/sda1 rw\n"
    "28 26 8:17 / /run/media/anna/USB\\040STICK rw shared:7 - exfat /dev/sdb1 rw\n"
    "29 21 0:40 / /mnt/archiv rw shared:8 - nfs4 server:/export/archiv rw\n"
    "30 21 8:2 /var/lib/container/hosts /etc/hosts rw - ext4 /dev/sda2 rw\n"
    "31 21 7:0 / /snap/core/100 ro shared:9 - squashfs /dev/loop0 ro\n"
    "32 21 8:33 / /daten rw shared:10 - ext4 /dev/sdc1 rw\n"
    "33 21 8:34 / /daten rw shared:11 - xfs /dev/sdc2 rw\n"
    "34 21 0:50 / /home/anna/.cache/doc rw - fuse.portal portal rw\n"
    "35 21 0:51 / /entfernt rw - fuse.sshfs anna@host:/home rw\n"
    "broken line without the separator\n";

TEST(Drives, MountTableParsing) {
    const std::vector<MountEntry> mounts = parseMountInfo(kMountInfo);
    ASSERT_EQ(mounts.size(), 15u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fileSystemType, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/sda2");
    EXPECT_EQ(mounts[7].mountPoint, "/run/media/anna/USB STICK");
    EXPECT_EQ(mounts[8].source, "server:/export/archiv");
    EXPECT_EQ(mounts[9].mountedRoot, "/var/lib/container/hosts");
    // Optional fields of any number before the separator.
    const std::vector<MountEntry> many = parseMountInfo("1 0 8:1 / /x rw a:1 b:2 c:3 - btrfs /dev/x rw\n");
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].fileSystemType, "btrfs");
}

TEST(Drives, RealFileSystemsWithRootFirst) {
    const auto labels = [](const MountEntry& mount) -> std::string {
        if (isNetworkFileSystem(mount.fileSystemType)) return mount.source;
        if (mount.source == "/dev/sdb1") return "USB STICK";
        if (mount.source == "/dev/sda2") return "System";
        return "";
    };
    const std::vector<Drive> drives = drivesFromMounts(parseMountInfo(kMountInfo), labels);
    std::vector<std::string> roots;
    for (const Drive& drive : drives) roots.push_back(drive.root);
    // Pseudo and memory file systems, the snap image, the portal and the bind
    // mount of one file are no drives; the later of two mounts on /daten counts.
    EXPECT_EQ(roots, (std::vector<std::string>{"/", "/boot/efi", "/daten", "/entfernt", "/mnt/archiv",
                                               "/run/media/anna/USB STICK"}));
    EXPECT_EQ(drives[0].label, "System");
    EXPECT_EQ(drives[3].label, "anna@host:/home");
    EXPECT_EQ(drives[4].label, "server:/export/archiv");
    EXPECT_TRUE(drives[4].network);
    EXPECT_FALSE(drives[5].network);
    EXPECT_EQ(drives[5].label, "USB STICK");
    // Without any mount of "/" the root still leads the list.
    const std::vector<Drive> bare = drivesFromMounts({}, labels);
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].root, "/");
}

TEST(Drives, TheMachinesListStartsAtTheRoot) {
    const std::vector<Drive> drives = systemDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].root, "/");
    for (const Drive& drive : drives) EXPECT_EQ(drive.root.front(), '/') << drive.root;
}

TEST(Drives, DriveOfAPath) {
    const std::vector<Drive> drives = {{"/", ""}, {"/media/usb", ""}, {"/media/usb/inner", ""}, {"/data", "", true}};
    const struct {
        const char* path;
        const char* drive;
    } cases[] = {
        {"/", "/"},
        {"/home/anna", "/"},
        {"/media/usb", "/media/usb"},
        {"/media/usb/", "/media/usb"},
        {"/media/usb/fotos", "/media/usb"},
        {"/media/usbx/fotos", "/"},
        {"/media/usb/inner/x", "/media/usb/inner"},
        {"/data", "/data"},
        {"", "/"},
        {"relativ/pfad", "/"},
        {"C:\\Daten", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(driveOfPath(drives, c.path), c.drive) << c.path;
}

TEST(DirectoryListing, AbsoluteDirectoryTexts) {
    const struct {
        const char* text;
        const char* base;
        const char* absolute;
    } cases[] = {
        {"/", "/x", "/"},
        {"/home/anna/", "/x", "/home/anna"},
        {"//home//anna", "/x", "/home/anna"},
        {"/home/./anna/.", "/x", "/home/anna"},
        {"docs", "/home/anna", "/home/anna/docs"},
        {"docs", "/", "/docs"},
        {".", "/home/anna", "/home/anna"},
        {"../bert", "/home/anna", "/home/anna/../bert"},
    };
    for (const auto& c : cases) EXPECT_EQ(absoluteDirectoryText(c.text, c.base), c.absolute) << c.text;
    EXPECT_EQ(directoryComponents("/a/b//c/"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(directoryComponents("/").empty());
}

TEST(DirectoryListing, KindsOfEntries) {
    TempDir dir;
    std::filesystem::create_directory(dir / "Beta");
    std::filesystem::create_directory(dir / "alpha");
    std::filesystem::create_directory(dir / ".versteckt");
    writeFile(dir / "datei.txt", "x");
    writeFile(dir / "Anton.doc", "x");
    writeFile(dir / ".profil", "x");
    std::filesystem::create_directory_symlink(dir / "alpha", dir / "zu-alpha");
    std::filesystem::create_symlink(dir / "datei.txt", dir / "zu-datei");
    std::filesystem::create_symlink(dir / "fehlt", dir / "ins-leere");
    ASSERT_EQ(::mkfifo((dir / "rohr").c_str(), 0600), 0);

    const DirectoryListing listing = listDirectory(dir.path());
    EXPECT_EQ(listing.subdirectories.size(), 3u);
    EXPECT_EQ(listing.files.size(), 3u);
    auto sorted = [](std::vector<std::string> names) {
        sortNamesForDisplay(names);
        return names;
    };
    EXPECT_EQ(listing.subdirectories, sorted({"alpha", "Beta", "zu-alpha"}));
    EXPECT_EQ(listing.files, sorted({"Anton.doc", "datei.txt", "zu-datei"}));

    const DirectoryListing missing = listDirectory(dir / "gibt-es-nicht");
    EXPECT_TRUE(missing.subdirectories.empty());
    EXPECT_TRUE(missing.files.empty());
}

TEST(DirectoryListing, WhichStatusFailuresEndTheLookups) {
    for (const int err : {ENOENT, ENOTDIR, ELOOP, EACCES, ENAMETOOLONG})
        EXPECT_TRUE(statusFailureConcernsTheEntryOnly(err)) << err;
    for (const int err : {EIO, ETIMEDOUT, EHOSTDOWN, EHOSTUNREACH, ESTALE, ENOMEM, EINTR})
        EXPECT_FALSE(statusFailureConcernsTheEntryOnly(err)) << err;
}

// Restores the process's working directory, which the first entering moves
// to the root.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() { saved_ = std::filesystem::current_path(); }
    ~CurrentDirectoryGuard() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

TEST(DirectoryListing, EnteringADirectory) {
    CurrentDirectoryGuard guard;
    TempDir dir;
    std::filesystem::create_directories(dir / "a/b");
    writeFile(dir / "datei", "x");

    EXPECT_EQ(enterDirectory(dir / "a//b/"), dir.path() + "/a/b");
    // The program's own current directory: the process stays at the root.
    EXPECT_EQ(programCurrentDirectory(), dir.path() + "/a/b");
    EXPECT_EQ(std::filesystem::current_path(), "/");
    // Relative to the current directory; ".." as the system resolves it.
    EXPECT_EQ(enterDirectory(".."), std::filesystem::canonical(dir / "a").string());
    EXPECT_EQ(enterDirectory("b"), std::filesystem::canonical(dir / "a").string() + "/b");
    EXPECT_EQ(enterDirectory("."), std::filesystem::canonical(dir / "a").string() + "/b");
    EXPECT_EQ(enterDirectory(".."), std::filesystem::canonical(dir / "a").string());

    const struct {
        std::string path;
        int code;
    } failures[] = {{dir / "fehlt", ioFileNotFound}, {dir / "datei", ioPathNotFound}, {"fehlt", ioFileNotFound}};
    for (const auto& f : failures) {
        try {
            enterDirectory(f.path);
            ADD_FAILURE() << f.path;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.code(), f.code) << f.path;
        }
    }
    // A failure leaves the current directory where it was.
    EXPECT_EQ(programCurrentDirectory(), std::filesystem::canonical(dir / "a").string());
    EXPECT_EQ(std::filesystem::current_path(), "/");
}

TEST(HelpFile, DataDirectoryFirstThenTheProgramsFolders) {
    TempDir data, build, share;
    const std::string helpFile = data / "VU_Dadavizav.hlp";
    const std::vector<std::string> folders = {build.path(), share.path()};
    EXPECT_EQ(helpFileCandidates(helpFile, folders),
              (std::vector<std::string>{helpFile, build / "VU_Dadavizav.hlp", share / "VU_Dadavizav.hlp"}));

    EXPECT_EQ(locateHelpFile(helpFile, folders), std::nullopt);
    writeFile(share / "VU_Dadavizav.hlp", "<html></html>");
    EXPECT_EQ(locateHelpFile(helpFile, folders), share / "VU_Dadavizav.hlp");
    writeFile(build / "VU_Dadavizav.hlp", "<html></html>");
    EXPECT_EQ(locateHelpFile(helpFile, folders), build / "VU_Dadavizav.hlp");
    writeFile(helpFile, "\xEF\xBB\xBF\r\n  <!DOCTYPE html>");
    EXPECT_EQ(locateHelpFile(helpFile, folders), helpFile);
    // A file of that name that is no HTML document is passed over.
    const std::string notHtml[] = {
        std::string("\x3F\x5F\x03\x00\x10\x01\x00\x00\xFF\xFF", 10),  // a help file of the old system
        "",
        "Hilfe zur Datensicherung\n",
        std::string("<html>\0\x01\x02", 9),
    };
    for (const std::string& content : notHtml) {
        writeFile(helpFile, content);
        EXPECT_EQ(locateHelpFile(helpFile, folders), build / "VU_Dadavizav.hlp") << content;
    }
    // A directory of that name is no help file.
    std::filesystem::remove(helpFile);
    std::filesystem::create_directory(helpFile);
    EXPECT_EQ(locateHelpFile(helpFile, folders), build / "VU_Dadavizav.hlp");

    const std::vector<std::string> own = programDataFolders();
    char exe[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string bin = std::filesystem::path(exe).parent_path().string();
    const std::string prefix = std::filesystem::path(exe).parent_path().parent_path().string();
    EXPECT_EQ(own, (std::vector<std::string>{bin, prefix + "/share/help/de/vu-dadavizav", prefix + "/share/vu-dadavizav"}));
}

}  // namespace
}  // namespace vu
