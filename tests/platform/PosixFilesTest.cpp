// The read-only rule, source files of the copy, the protocol's text files,
// directories with their parents, the data directory's lock, and the limit
// of open files.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "platform/Errors.h"
#include "platform/Platform.h"
#include "platform/posix/PosixFileSystem.h"
#include "support/IoCode.h"
#include "support/TempDir.h"

namespace vu::test {
namespace {

TEST(PosixFiles, ReadOnlyAttributeAndDirectoriesStopEveryWriterAlsoForRoot) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string readOnly = dir / "nur-lesen.txt";
    writeFile(readOnly, "alt");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "verzeichnis").c_str(), 0777), 0);
    const struct {
        const char* operation;
        std::function<void(const std::string&)> open;
    } writers[] = {
        {"createForWriting", [&](const std::string& p) { fs.createForWriting(p, Durability::Normal); }},
        {"createRecordFile", [&](const std::string& p) { fs.createRecordFile(p); }},
        {"openRecordFile", [&](const std::string& p) { fs.openRecordFile(p); }},
        {"createTextFile", [&](const std::string& p) { fs.createTextFile(p); }},
        {"appendTextFile", [&](const std::string& p) { fs.appendTextFile(p); }},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.operation);
        EXPECT_EQ(ioCodeOf([&] { w.open(readOnly); }), ioAccessDenied);
        EXPECT_EQ(ioCodeOf([&] { w.open(dir / "verzeichnis"); }), ioAccessDenied);
        EXPECT_EQ(readFile(readOnly), "alt");
    }
    // Reading is what the attribute allows.
    EXPECT_EQ(ioCodeOf([&] { fs.openForReading(readOnly)->close(); }), 0);
}

TEST(PosixFiles, InputFileDeliversTheWholeContentInAnyBlockSize) {
    PosixFileSystem fs;
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 400 * 1024; ++i) content += std::to_string(i) + ';';
    writeFile(dir / "quelle", content);
    ASSERT_EQ(::symlink("quelle", (dir / "verweis").c_str()), 0);
    writeFile(dir / "leer", "");
    const struct {
        const char* name;
        std::size_t block;
        std::size_t length;
    } cases[] = {
        {"quelle", 2048, content.size()},
        {"quelle", 1000, content.size()},
        {"quelle", 300 * 1024, content.size()},  // larger than the read-ahead buffer
        {"verweis", 2048, content.size()},
        {"leer", 2048, 0},
    };
    for (const SourceHint hint : {SourceHint::None, SourceHint::ListedAsFile}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ' ' << c.block << " hint " << static_cast<int>(hint));
            const auto in = fs.openForReading(dir / c.name, hint);
            std::string got;
            std::vector<char> block(c.block);
            while (const std::size_t n = in->read(block.data(), block.size())) got.append(block.data(), n);
            EXPECT_EQ(in->read(block.data(), block.size()), 0u);
            in->close();
            EXPECT_EQ(got.size(), c.length);
            EXPECT_TRUE(got == content.substr(0, c.length));
        }
    }
}

TEST(PosixFiles, FileThatShowsNoLengthIsReadToItsEnd) {
    // Files of procfs report a length of 0 and deliver their content in
    // pieces; the length seen at the open must not end the copy early.
    PosixFileSystem fs;
    const std::string path = "/proc/self/smaps";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no procfs";
    const auto in = fs.openForReading(path, SourceHint::ListedAsFile);
    std::string got;
    char block[2048];
    while (const std::size_t n = in->read(block, sizeof block)) got.append(block, n);
    in->close();
    // The mappings of a program fill far more than one piece of 4 KiB.
    EXPECT_GT(got.size(), 8192u);
    EXPECT_EQ(got.back(), '\n');
}

TEST(PosixFiles, OnlyRegularFilesAreOpenedForReading) {
    PosixFileSystem fs;
    TempDir dir;
    // Opening the FIFO would block this test for good.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir((dir / "verzeichnis").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("nirgends", (dir / "verwaist").c_str()), 0);
    writeFile(dir / "datei", "x");
    const struct {
        std::string path;
        int code;
    } cases[] = {
        {dir / "fifo", ioAccessDenied},
        {"/dev/null", ioAccessDenied},
        {dir / "verzeichnis", ioAccessDenied},
        {dir / "fehlt", ioFileNotFound},
        {dir / "verwaist", ioFileNotFound},
        {dir / "datei/x", ioPathNotFound},
    };
    // Whether a search listed the path as a file or not, only when a
    // non-file is noticed differs: before the open or by the open descriptor,
    // which is closed again.
    const std::size_t openBefore = listDirectory("/proc/self/fd").size();
    for (const SourceHint hint : {SourceHint::None, SourceHint::ListedAsFile}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.path << " hint " << static_cast<int>(hint));
            EXPECT_EQ(ioCodeOf([&] { fs.openForReading(c.path, hint); }), c.code);
        }
        EXPECT_EQ(ioCodeOf([&] { fs.openForReading(dir / "datei", hint)->close(); }), 0);
    }
    EXPECT_EQ(listDirectory("/proc/self/fd").size(), openBefore);
}

TEST(PosixFiles, TextFilesCreateOrAppendLinesEndedByCrLf) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "protokoll.txt";
    writeFile(path, "alter Inhalt\r\n");

    auto text = fs.createTextFile(path);
    text->writeLine("***** Kopf");
    text->writeLine("");
    text->close();
    EXPECT_EQ(readFile(path), "***** Kopf\r\n\r\n");

    // Lines beyond the buffer, longer and shorter than it, keep their order.
    const std::string longLine(40000, 'L');
    text = fs.appendTextFile(path);
    for (int i = 0; i < 2000; ++i) text->writeLine(" Zeile " + std::to_string(i));
    text->writeLine(longLine);
    text->writeLine(" Ende");
    text->close();
    std::string expected = "***** Kopf\r\n\r\n";
    for (int i = 0; i < 2000; ++i) expected += " Zeile " + std::to_string(i) + "\r\n";
    expected += longLine + "\r\n Ende\r\n";
    EXPECT_TRUE(readFile(path) == expected);

    EXPECT_EQ(ioCodeOf([&] { fs.appendTextFile(dir / "fehlt.txt"); }), ioFileNotFound);
    EXPECT_FALSE(pathExists(dir / "fehlt.txt"));
    EXPECT_EQ(ioCodeOf([&] { fs.createTextFile(dir / "fehlt/p.txt"); }), ioFileNotFound);
}

TEST(PosixFiles, LinesAppendedAfterATornLastLineBeginOnALineOfTheirOwn) {
    // A run killed between two writes of its buffer leaves the protocol
    // ending inside a line; the next run's block must not continue it.
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "***** Kopf\r\n"},
        {" ***** Kopiervorgang beendet *****\r\n", " ***** Kopiervorgang beendet *****\r\n***** Kopf\r\n"},
        {"     ...Quelldatei kopiert, ...Zi", "     ...Quelldatei kopiert, ...Zi\r\n***** Kopf\r\n"},
        {"  Zieldatei:  /z/a.txt\r", "  Zieldatei:  /z/a.txt\r\n***** Kopf\r\n"},
        // A file ended by a bare line feed is ended already.
        {"Zeile\n", "Zeile\n***** Kopf\r\n"},
    };
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "protokoll.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        writeFile(path, c.before);
        auto text = fs.appendTextFile(path);
        text->writeLine("***** Kopf");
        text->close();
        EXPECT_EQ(readFile(path), c.after);
    }
}

TEST(PosixFiles, DataFilesAndProtocolThatAreNoRegularFileAreRefusedAtOnce) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // A FIFO that someone keeps open for reading, so that opening it for
    // writing would not fail on its own.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const struct {
        const char* operation;
        std::function<void(const std::string&)> open;
    } opens[] = {
        {"createRecordFile", [&](const std::string& p) { fs.createRecordFile(p); }},
        {"openRecordFile", [&](const std::string& p) { fs.openRecordFile(p)->read(nullptr, 0); }},
        {"createTextFile", [&](const std::string& p) { fs.createTextFile(p); }},
        {"appendTextFile", [&](const std::string& p) { fs.appendTextFile(p); }},
    };
    // A call that blocks ends the test process instead of hanging the suite.
    ::alarm(10);
    const struct {
        const char* what;
        std::string path;
    } cases[] = {{"FIFO with a reader", fifo}, {"FIFO without a reader", fifo}, {"device", "/dev/null"}};
    for (const auto& c : cases) {
        for (const auto& o : opens) {
            SCOPED_TRACE(std::string(c.what) + ", " + o.operation);
            EXPECT_EQ(ioCodeOf([&] { o.open(c.path); }), ioAccessDenied);
        }
        if (&c == &cases[0]) ::close(reader);
    }
    ::alarm(0);
}

TEST(PosixFiles, OpenTextFileIsLockedAgainstASecondWriter) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "protokoll.txt";
    auto first = fs.createTextFile(path);
    first->writeLine("erster Lauf");
    // Neither cut nor appended to while the first one holds it.
    EXPECT_EQ(ioCodeOf([&] { fs.createTextFile(path); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.appendTextFile(path); }), ioAccessDenied);
    first->writeLine("noch erster Lauf");
    first->close();
    EXPECT_EQ(readFile(path), "erster Lauf\r\nnoch erster Lauf\r\n");
    // Released by the close, and by dropping a file that was never closed.
    auto second = fs.appendTextFile(path);
    second.reset();
    auto third = fs.createTextFile(path);
    third->close();
    EXPECT_EQ(readFile(path), "");
}

TEST(PosixFiles, DirectoryLockKeepsEveryOtherHolderOutUntilItIsDropped) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir.path();
    // A second holder in the same process, as a second window's run would be.
    auto first = fs.lockDirectory(path);
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(path); }), ioAccessDenied);
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(path + "/"); }), ioAccessDenied);
    // The protocol's own lock is another one.
    fs.createTextFile(dir / "protokoll.txt")->close();
    first.reset();
    auto again = fs.lockDirectory(path);
    again.reset();

    // A holder in another process that is killed: the system lets go. The
    // child makes only async-signal-safe calls, as a child of a process with
    // threads must; its lock is the one lockDirectory takes.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(path); }), ioAccessDenied);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(fs.lockDirectory(path), nullptr);

    // What cannot be opened as a directory is refused with its code.
    writeFile(dir / "datei", "");
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(dir / "fehlt"); }), ioFileNotFound);
    EXPECT_EQ(ioCodeOf([&] { fs.lockDirectory(dir / "datei"); }), ioPathNotFound);
}

TEST(PosixFiles, TextFileLinesReachTheFileWithinASecond) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "protokoll.txt";
    auto text = fs.createTextFile(path);
    text->writeLine("Zeile");
    // Well inside the buffer, and not closed: only the background write
    // brings it to the file. Waited for up to ten times as long as it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(path).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(readFile(path), "Zeile\r\n");
    text->writeLine("noch eine");
    text->close();
    EXPECT_EQ(readFile(path), "Zeile\r\nnoch eine\r\n");
}

TEST(PosixFiles, TextFileWriteErrorIsRaisedAtTheFlush) {
    PosixFileSystem fs;
    TempDir dir;
    const std::string path = dir / "protokoll.txt";
    const struct {
        int lines;
        bool failsInWrite;  // else at the close
    } cases[] = {{10, false}, {5000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        auto text = fs.createTextFile(path);
        FileSizeLimit limit(100);
        bool failedInWrite = false;
        const int code = ioCodeOf([&] {
            for (int i = 0; i < c.lines; ++i) {
                failedInWrite = true;
                text->writeLine("eine Zeile des Protokolls");
                failedInWrite = false;
            }
            text->close();
        });
        EXPECT_EQ(code, EFBIG);
        EXPECT_EQ(failedInWrite, c.failsInWrite);
    }
}

TEST(PosixFiles, ForceDirectoriesMakesEveryMissingParent) {
    PosixFileSystem fs;
    TempDir dir;
    writeFile(dir / "datei", "x");
    std::string tooLong = dir.path();
    while (tooLong.size() <= PATH_MAX) tooLong += "/" + std::string(200, 'v');
    const struct {
        std::string path;
        bool ok;
        std::string made;  // a directory that exists afterwards
    } cases[] = {
        {dir / "a/b/c", true, dir / "a/b/c"},
        {dir / "a/b", true, dir / "a/b"},   // existed before
        {dir / "x/y/", true, dir / "x/y"},  // a trailing separator
        {"", true, "/"},                    // the stripped root
        {dir / "datei", false, ""},
        {dir / "datei/sub", false, ""},
        {dir / std::string(256, 'n'), false, ""},
        {dir / "n/" + std::string(256, 'n'), false, dir / "n"},
        {tooLong, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fs.forceDirectories(c.path), c.ok);
        if (!c.made.empty()) {
            EXPECT_TRUE(fs.directoryIdentity(c.made));
        }
    }
    EXPECT_EQ(readFile(dir / "datei"), "x");
    EXPECT_FALSE(pathExists(dir.path() + "/" + std::string(200, 'v')));
}

TEST(PosixFiles, OpenFileLimitIsRaisedToTheHardLimit) {
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max < 64) GTEST_SKIP() << "no usable hard limit";
    limit.rlim_cur = 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    makePlatform(setUpOpenFileLimit);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

}  // namespace
}  // namespace vu::test
