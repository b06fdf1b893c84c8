// The program's current directory: every relative path the file system is
// given resolves against it, not against the process's working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/CurrentDirectory.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/IoCode.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

// Leaves the working directory and the program's current directory as they were.
class CurrentDirectoriesKept {
public:
    // Destructors run in reverse order of declaration, and both tests declare this object first,
    // so the old directories come back only after the TempDir objects are gone, and also when an
    // ASSERT leaves the test early.
    ~CurrentDirectoriesKept() {
        setProgramCurrentDirectory(program_);
        std::filesystem::current_path(working_);
    }

private:
    // Both values are taken by the member initializers, so declaring the object before the first
    // change is enough to save them.
    std::filesystem::path working_ = std::filesystem::current_path();
    std::string program_ = programCurrentDirectory();
};

TEST(ProgramCurrentDirectory, RelativePathsResolveAgainstItEverywhere) {
    CurrentDirectoriesKept kept;
    PosixFileSystem fs;
    IAheadFileSystem& ahead = *fs.copyAhead();
    // The same names in both, with other contents: only the program's
    // directory holds "nur-hier.txt".
    TempDir program, working;
    for (const TempDir* dir : {&program, &working}) {
        std::filesystem::create_directories(*dir / "sub");
        // Since the name exists on both sides, a path resolved against the wrong directory still
        // opens, and its "dort" gives the mistake away.
        writeFile(*dir / "datei.txt", dir == &program ? "hier" : "dort");
        writeFile(*dir / "sub/x.txt", dir == &program ? "hier" : "dort");
    }
    writeFile(program / "nur-hier.txt", "");
    setProgramCurrentDirectory(program.path());
    // From here on the two directories differ, which every row of the table relies on.
    ASSERT_EQ(::chdir(working.path().c_str()), 0);

    // A single read of at most 16 bytes is enough for the four-byte contents used here.
    const auto contentOf = [](std::unique_ptr<IInputFile> file) {
        char buffer[16];
        const std::size_t n = file->read(buffer, sizeof buffer);
        file->close();
        return std::string(buffer, n);
    };
    // Runs the search forward until the name turns up, so a search that ends without it gives
    // false.
    const auto found = [](std::unique_ptr<IDirectorySearch> search, const std::string& name) {
        TSearchRec rec;
        while (search->next(rec))
            if (rec.Name == name) return true;
        return false;
    };
    // Asks the system directly with an absolute path, which makes the expected value independent
    // of the file system under test. If stat fails, the zeroed struct yields device 0 and inode 0.
    const auto identity = [](const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return FileIdentity{st.st_dev, st.st_ino};
    };
    // The rows run in this order and share the two directories: openRecordFile opens the r.dat
    // that createRecordFile left, and appendTextFile extends the p.txt of createTextFile. Moving
    // or removing a row can break a later one.
    const struct {
        const char* operation;
        std::function<bool()> actsInTheProgramsDirectory;
    } operations[] = {
        {"fileExists", [&] { return fs.fileExists("nur-hier.txt"); }},
        {"fileStatus", [&] { return fs.fileStatus("nur-hier.txt").has_value(); }},
        {"fileTimeAndSize", [&] { return fs.fileTimeAndSize("nur-hier.txt").has_value(); }},
        {"directoryIdentity", [&] { return fs.directoryIdentity("sub") == identity(program / "sub"); }},
        {"findFirst, a bare pattern", [&] { return found(fs.findFirst("*.txt", kFilterFiles), "nur-hier.txt"); }},
        {"findFirst in a directory", [&] {
             // x.txt lies in both "sub" directories and would be found either way, so the row adds
             // a name that only the program's side has.
             writeFile(program / "sub/y.txt", "");
             return found(fs.findFirst("sub/*.*", kFilterFiles), "y.txt");
         }},
        {"openForReading", [&] { return contentOf(fs.openForReading("datei.txt")) == "hier"; }},
        {"openSourceDirectory", [&] {
             return contentOf(fs.openSourceDirectory("sub")->openForReading("x.txt", SourceHint::None)) == "hier";
         }},
        {"createForWriting", [&] {
             fs.createForWriting("neu.txt", Durability::Normal)->close();
             return pathExists(program / "neu.txt") && !pathExists(working / "neu.txt");
         }},
        {"forceDirectories", [&] { return fs.forceDirectories("a/b") && pathExists(program / "a/b"); }},
        {"openTargetDirectory", [&] {
             return fs.openTargetDirectory("ziel", "unter", true) && pathExists(program / "ziel/unter");
         }},
        {"setAttributes", [&] {
             struct stat st {};
             // The && chain fixes the order: the attribute is set before stat reads the mode. The
             // working directory's file of the same name must still be writable.
             return fs.setAttributes("datei.txt", faReadOnly) == 0 && ::stat((program / "datei.txt").c_str(), &st) == 0 &&
                    !(st.st_mode & S_IWUSR) && ::access((working / "datei.txt").c_str(), W_OK) == 0;
         }},
        {"createRecordFile", [&] {
             fs.createRecordFile("r.dat")->close();
             return pathExists(program / "r.dat") && !pathExists(working / "r.dat");
         }},
        {"openRecordFile", [&] { return ioCodeOf([&] { fs.openRecordFile("r.dat")->close(); }) == 0; }},
        {"createTextFile", [&] {
             fs.createTextFile("p.txt")->close();
             return pathExists(program / "p.txt") && !pathExists(working / "p.txt");
         }},
        {"appendTextFile", [&] {
             // createTextFile left p.txt empty, so one line "x" makes the whole content "x" plus
             // CR LF. The file is closed before it is read back.
             auto file = fs.appendTextFile("p.txt");
             file->writeLine("x");
             file->close();
             return readFile(program / "p.txt") == "x\r\n";
         }},
        {"syncFileSystem", [&] { return fs.syncFileSystem("nur-hier.txt") == 0; }},
        // The data directory's lock holds the directory its protocol goes to.
        {"lockDirectory", [&] {
             // The first lock must stay held in a variable while the second is tried by absolute
             // path. The refusal shows that both names mean the same directory; had "sub" led to
             // the working directory, the second attempt would meet no lock.
             const auto held = fs.lockDirectory("sub");
             return ioCodeOf([&] { fs.lockDirectory(program / "sub"); }) == ioAccessDenied;
         }},
        {"ahead: fileTimeAndSize", [&] { return ahead.fileTimeAndSize("nur-hier.txt").has_value(); }},
        {"ahead: contentIdentity", [&] {
             // An empty result is ruled out before the file number is compared with the one stat
             // reports.
             const auto seen = ahead.contentIdentity("datei.txt");
             return seen && seen->fileNumber == identity(program / "datei.txt").fileNumber;
         }},
        {"ahead: openForReading", [&] { return contentOf(ahead.openForReading("sub/x.txt", SourceHint::None)) == "hier"; }},
        {"ahead: openTargetDirectory", [&] {
             // With this "sub" removed, the name exists only in the program's directory, so
             // opening it and asking for its space cannot succeed by way of the working directory.
             std::filesystem::remove_all(working / "sub");
             const auto directory = ahead.openTargetDirectory("sub", "");
             return directory && directory->availableSpace().has_value();
         }},
    };
    for (const auto& op : operations) {
        SCOPED_TRACE(op.operation);
        bool acted = false;
        try {
            // An exception is reported under the row's name and leaves acted false, and the loop
            // goes on with the remaining rows.
            acted = op.actsInTheProgramsDirectory();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_TRUE(acted);
    }
}

TEST(ProgramCurrentDirectory, AbsolutePathsAndTheRootStayAsTheyAre) {
    CurrentDirectoriesKept kept;
    TempDir program, other;
    setProgramCurrentDirectory(program.path());
    const std::string absolute = other / "datei.txt";
    EXPECT_EQ(SystemPath(absolute).str(), absolute);
    const std::string root;
    EXPECT_EQ(SystemPath(root).str(), "");
    const std::string relative = "a/b.txt";
    // Neither "a" nor "b.txt" was created: only the resulting text is compared.
    EXPECT_EQ(SystemPath(relative).str(), program / "a/b.txt");
    setProgramCurrentDirectory("/");
    // A current directory that already ends in the separator gets no second one: "/" and "a/b.txt"
    // give "/a/b.txt", not "//a/b.txt".
    EXPECT_EQ(SystemPath(relative).str(), "/a/b.txt");
    // Forgotten, relative paths are the working directory's again.
    setProgramCurrentDirectory("");
    EXPECT_EQ(SystemPath(relative).str(), relative);
}

}  // namespace
}  // namespace vu::test
