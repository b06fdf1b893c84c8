/*
 * Checks how mount and fstab tables become drives, how paths map to those drives, how directories
 * are listed and entered, and where the help file is found. Texts held in the tests go through
 * parseMountInfo, and its entries feed drivesFromMounts and missingDriveOfPath, so those results
 * do not depend on the machine. Other tests use the real system or trees built in a TempDir. Lists
 * are compared in order, since order is part of the result. Entering a directory changes state of
 * the whole process, which a guard object puts back.
 */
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
    // Mount tables write a space inside a field as the octal escape \040, because a plain space
    // separates fields. The parser has to undo it, or the path would not exist on disk.
    EXPECT_EQ(mounts[7].mountPoint, "/run/media/anna/USB STICK");
    EXPECT_EQ(mounts[8].source, "server:/export/archiv");
    // Source and type of this entry equal those of the root file system. The fourth field, the
    // path inside the source that is mounted, shows that it is a bind mount.
    EXPECT_EQ(mounts[9].mountedRoot, "/var/lib/container/hosts");
    // Optional fields of any number before the separator.
    const std::vector<MountEntry> many = parseMountInfo("1 0 8:1 / /x rw a:1 b:2 c:3 - btrfs /dev/x rw\n");
    ASSERT_EQ(many.size(), 1u);
    // In the first table's first line the type is the ninth field; here the ninth is "c:3". The
    // type can therefore be found only by counting from the hyphen.
    EXPECT_EQ(many[0].fileSystemType, "btrfs");
}

// Labels come from a callback, so the test can name devices without asking the system. The
// resulting list has "/" in front and the other roots in path order.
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
    // The callback returns this source only if isNetworkFileSystem accepts "fuse.sshfs"; otherwise
    // it would fall through to the empty string.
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
    // Asserted, not expected, because the next line reads element 0 and must not run on an empty
    // list.
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].root, "/");
    for (const Drive& drive : drives) EXPECT_EQ(drive.root.front(), '/') << drive.root;
}

// The longest root that matches at a component boundary wins. "/media/usb/inner/x" lies below "/",
// "/media/usb" and "/media/usb/inner", and the last is taken. "/media/usbx/fotos" begins with the
// text "/media/usb", but an "x" follows where a slash would have to be, so it belongs to "/".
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
    // Empty, relative and drive-letter paths match no other root and fall back to "/", so a caller
    // gets a drive for them too.
    for (const auto& c : cases) EXPECT_EQ(driveOfPath(drives, c.path), c.drive) << c.path;
}

TEST(Drives, FileSystemTableListsEveryMountPoint) {
    const std::vector<std::string> points = parseFstabMountPoints(
        "# <file system> <mount point> <type> <options> <dump> <pass>\n"
        "UUID=1234 / ext4 errors=remount-ro 0 1\n"
        "\n"
        "   # an indented comment\n"
        "UUID=5678\t/home\text4\tdefaults\t0\t2\n"
        "/dev/sdb1 /media/usb0 auto rw,user,noauto 0 0\n"
        "LABEL=Sicherung /mnt/Sicherung\\040USB/ ext4 noauto,nofail,x-systemd.automount 0 2\n"
        "UUID=9abc none swap sw 0 0\n"
        "/swapfile swap swap defaults 0 0\n"
        "server:/export relative nfs defaults 0 0\n"
        "broken\n");
    // File order is kept, "\040" is decoded and the trailing slash is dropped. Entries with noauto
    // stay in, since a drive that is not mounted at start is just what the search for missing
    // drives needs. "none", "swap" and "relative" are no absolute paths and are left out, as is
    // the line with a single field.
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/home", "/media/usb0", "/mnt/Sicherung USB"}));
}

TEST(Drives, MissingDriveOfATarget) {
    const std::vector<std::string> listed = {"/", "/home", "/mnt/usb", "/mnt/usb/innen", "/srv/daten"};
    // An autofs entry is a placeholder that is there before the real file system is. "/srv/daten"
    // has nothing else, so being in the mount table is not enough to count as mounted. On
    // "/mnt/auto" an ext4 entry lies on top of the placeholder.
    const std::vector<MountEntry> mounts = parseMountInfo(
        "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "22 21 8:3 / /home rw - ext4 /dev/sda3 rw\n"
        "23 21 8:17 / /media/anna/STICK rw - vfat /dev/sdb1 rw\n"
        "24 21 0:40 / /srv/daten rw - autofs systemd-1 rw\n"
        "25 21 0:41 / /mnt/auto rw - autofs systemd-1 rw\n"
        "26 25 8:33 / /mnt/auto rw - ext4 /dev/sdc1 rw\n"
        "27 21 0:26 / /run rw - tmpfs tmpfs rw\n");
    // An empty optional means that no drive is missing. For "/mnt/usb/innen/Sicherung" both listed
    // drives are absent and the outer one is reported, as the inner cannot be mounted sensibly
    // before it. The desktop rule needs two names below /media or /run/media, a user and a disk,
    // so "/media/Sicherung" with one name is an ordinary folder.
    const struct {
        const char* target;
        std::optional<std::string> missing;
    } cases[] = {
        // The root file system chosen as such, and a mounted part of it.
        {"/home/anna/Sicherung", std::nullopt},
        {"/var/backups", std::nullopt},
        {"/", std::nullopt},
        // Listed, not mounted: the mount point itself and below it; the
        // outermost missing drive is named.
        {"/mnt/usb", "/mnt/usb"},
        {"/mnt/usb/Sicherung", "/mnt/usb"},
        {"/mnt/usb/innen/Sicherung", "/mnt/usb"},
        {"/mnt/usbstick/Sicherung", std::nullopt},
        // An automount with nothing mounted on it yet, and one that has its file system.
        {"/srv/daten/Sicherung", "/srv/daten"},
        {"/mnt/auto/Sicherung", std::nullopt},
        // Where desktops mount removable disks.
        {"/media/anna/STICK/Sicherung", std::nullopt},
        {"/media/anna/PLATTE/Sicherung", "/media/anna/PLATTE"},
        {"/media/anna/PLATTE", "/media/anna/PLATTE"},
        {"/run/media/anna/PLATTE/Sicherung", "/run/media/anna/PLATTE"},
        {"/media/anna", std::nullopt},
        {"/media/Sicherung", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(missingDriveOfPath(c.target, listed, mounts), c.missing);
    }
}

TEST(Drives, MissingDriveOfATargetOnThisMachine) {
    // The tables of a machine given as files; the paths are taken as the
    // system resolves them.
    TempDir tmp;
    // The function under test resolves symbolic links, so the expected texts must start from a
    // resolved path too; the temporary directory may itself be reached through a link.
    const std::string root = std::filesystem::canonical(tmp.path()).string();
    ::mkdir((root + "/usb").c_str(), 0755);
    ::mkdir((root + "/daheim").c_str(), 0755);
    ASSERT_EQ(::symlink((root + "/usb").c_str(), (root + "/daheim/zur-platte").c_str()), 0);
    writeFile(tmp / "fstab", "LABEL=USB " + root + "/usb ext4 noauto,nofail 0 0\n");
    // Only "/" is mounted here, so the "usb" folder named in the fstab counts as missing although
    // the directory exists.
    writeFile(tmp / "mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
    const MountTables tables{tmp / "fstab", tmp / "mountinfo"};
    // "Sicherung" was not created: a target need not exist yet, and a trailing slash does not
    // matter.
    EXPECT_EQ(missingDriveOfTarget(tables, root + "/usb/Sicherung/"), root + "/usb");
    // The link leads into "usb". A comparison of the unresolved text would find no listed drive
    // above "daheim" and report nothing missing.
    EXPECT_EQ(missingDriveOfTarget(tables, root + "/daheim/zur-platte/neu"), root + "/usb");
    EXPECT_EQ(missingDriveOfTarget(tables, root + "/daheim/../usb"), root + "/usb");
    EXPECT_EQ(missingDriveOfTarget(tables, root + "/daheim"), std::nullopt);
    // Without a table only the desktops' places count.
    const MountTables none{tmp / "keine-fstab", tmp / "mountinfo"};
    // The same target as in the first check now yields nothing, so an fstab that cannot be opened
    // acts like an empty one and raises no error.
    EXPECT_EQ(missingDriveOfTarget(none, root + "/usb/Sicherung"), std::nullopt);
    EXPECT_EQ(missingDriveOfTarget(none, "/media/vu-nobody/PLATTE/x"), "/media/vu-nobody/PLATTE");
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
    // The work is done on the text alone. An absolute text ignores the base, and "docs" with base
    // "/" gives "/docs" without a doubled slash. A ".." stays in place, because if the folder
    // before it is a symbolic link, cutting both out would name a different directory.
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
    // Links are sorted by what they lead to: this one must appear among the subdirectories and
    // "zu-datei" among the files.
    std::filesystem::create_directory_symlink(dir / "alpha", dir / "zu-alpha");
    std::filesystem::create_symlink(dir / "datei.txt", dir / "zu-datei");
    std::filesystem::create_symlink(dir / "fehlt", dir / "ins-leere");
    ASSERT_EQ(::mkfifo((dir / "rohr").c_str(), 0600), 0);

    // Ten entries exist and six are expected. The two dot names, the link to nothing and the FIFO
    // appear in neither list.
    const DirectoryListing listing = listDirectory(dir.path());
    EXPECT_EQ(listing.subdirectories.size(), 3u);
    EXPECT_EQ(listing.files.size(), 3u);
    // Expected names go through the same sort as the listing, so the test does not fix which order
    // that is.
    auto sorted = [](std::vector<std::string> names) {
        sortNamesForDisplay(names);
        return names;
    };
    EXPECT_EQ(listing.subdirectories, sorted({"alpha", "Beta", "zu-alpha"}));
    EXPECT_EQ(listing.files, sorted({"Anton.doc", "datei.txt", "zu-datei"}));

    // A directory that cannot be read gives two empty lists and no exception.
    const DirectoryListing missing = listDirectory(dir / "gibt-es-nicht");
    EXPECT_TRUE(missing.subdirectories.empty());
    EXPECT_TRUE(missing.files.empty());
}

TEST(DirectoryListing, WhichStatusFailuresEndTheLookups) {
    // These errors come from the one name or its permissions, so the next entry may still succeed.
    // The second group comes from the device, the server or the system, where further lookups are
    // likely to fail as well.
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
    // Declared first and so destroyed last: the working directory is restored even if the test
    // leaves early.
    CurrentDirectoryGuard guard;
    TempDir dir;
    std::filesystem::create_directories(dir / "a/b");
    writeFile(dir / "datei", "x");

    EXPECT_EQ(enterDirectory(dir / "a//b/"), dir.path() + "/a/b");
    // The program's own current directory: the process stays at the root.
    EXPECT_EQ(programCurrentDirectory(), dir.path() + "/a/b");
    // Relative names handed to system calls therefore resolve against "/". Code that means the
    // entered directory has to build its path from programCurrentDirectory.
    EXPECT_EQ(std::filesystem::current_path(), "/");
    // Relative to the current directory; ".." as the system resolves it.
    EXPECT_EQ(enterDirectory(".."), std::filesystem::canonical(dir / "a").string());
    EXPECT_EQ(enterDirectory("b"), std::filesystem::canonical(dir / "a").string() + "/b");
    EXPECT_EQ(enterDirectory("."), std::filesystem::canonical(dir / "a").string() + "/b");
    EXPECT_EQ(enterDirectory(".."), std::filesystem::canonical(dir / "a").string());

    // A missing name and a file used as a directory give different codes. The last case is
    // relative and is looked up in "a", where the steps above ended.
    const struct {
        std::string path;
        int code;
    } failures[] = {{dir / "fehlt", ioFileNotFound}, {dir / "datei", ioPathNotFound}, {"fehlt", ioFileNotFound}};
    for (const auto& f : failures) {
        try {
            enterDirectory(f.path);
            // Reached only if no exception came; the loop still goes on to the other cases.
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

    // Files are now created from the last candidate to the first, so each step shows that an
    // earlier place displaces a later one.
    EXPECT_EQ(locateHelpFile(helpFile, folders), std::nullopt);
    writeFile(share / "VU_Dadavizav.hlp", "<html></html>");
    EXPECT_EQ(locateHelpFile(helpFile, folders), share / "VU_Dadavizav.hlp");
    writeFile(build / "VU_Dadavizav.hlp", "<html></html>");
    EXPECT_EQ(locateHelpFile(helpFile, folders), build / "VU_Dadavizav.hlp");
    // A byte order mark and white space before the first tag must not hide that this is HTML.
    writeFile(helpFile, "\xEF\xBB\xBF\r\n  <!DOCTYPE html>");
    EXPECT_EQ(locateHelpFile(helpFile, folders), helpFile);
    // A file of that name that is no HTML document is passed over.
    const std::string notHtml[] = {
        std::string("\x3F\x5F\x03\x00\x10\x01\x00\x00\xFF\xFF", 10),  // a help file of the old system
        "",
        "Hilfe zur Datensicherung\n",
        std::string("<html>\0\x01\x02", 9),
    };
    // The last sample starts with "<html>" but holds a NUL and control bytes, so the opening tag
    // alone does not decide. Its length of 9 is given because a C string would end after six
    // characters.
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
    // readlink writes no terminating NUL; the zeroed buffer and the byte held back provide it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string bin = std::filesystem::path(exe).parent_path().string();
    const std::string prefix = std::filesystem::path(exe).parent_path().parent_path().string();
    // For a program in /usr/bin the prefix is /usr, giving /usr/bin first and then two folders
    // below /usr/share.
    EXPECT_EQ(own, (std::vector<std::string>{bin, prefix + "/share/help/de/vu-dadavizav", prefix + "/share/vu-dadavizav"}));
}

}  // namespace
}  // namespace vu
