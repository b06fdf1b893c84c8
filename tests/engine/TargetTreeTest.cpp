// What a run writes into its target tree: never through a symbolic link
// below the target root, never with more permissions than the source has,
// and no temporary left from an earlier copy of the same file.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "platform/posix/PosixOutputFile.h"
#endif
#include "support/EngineTestBed.h"

namespace vu::test {
namespace {

const std::string kDirectoryFailed = "   #### Zielverzeichnis konnte nicht angelegt werden !!!";
const std::string kCopied = "    ...Quelldatei kopiert.";
const std::string kReplaced = "    ...Quelldatei kopiert, ...Zieldatei ersetzt.";

void makeDirectories(const std::string& path) { std::filesystem::create_directories(path); }

#if !defined(_WIN32)
// POSIX only, the links, permission bits and locks of the tests of the POSIX
// layer's target tree below.
void makeLink(const std::string& to, const std::string& at) {
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A file held open and locked as a run holds the temporary it writes.
class HeldFile {
public:
    HeldFile(const std::string& path, const std::string& content) {
        writeFile(path, content);
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

#endif

class TargetTreeTest : public testing::Test, protected EngineTestBed {
protected:
    void SetUp() override {
        makeDirectories(src);
        engine.state().BackupRunning = true;
    }

    void walk(const std::string& target, uint8_t replaceAutomatically = 1) {
        engine.BackupDirectory(src, target, "*.*;", 1, replaceAutomatically, 0, selAll);
    }

    const std::string src = tmp / "s";
    const std::string dst = tmp / "t";
    const std::string elsewhere = tmp / "elsewhere";
};

#if !defined(_WIN32)
// POSIX only: symbolic links any user makes, permission bits, and the POSIX
// layer's temporary names.
TEST_F(TargetTreeTest, SymbolicLinkBelowTheTargetRootIsNeverWrittenThrough) {
    struct Row {
        const char* what;
        const char* link;  // below dst, made a link to elsewhere
        const char* file;  // below src and dst
    };
    const Row rows[] = {
        {"target directory", "sub", "sub/f"},
        {"a directory above it", "sub", "sub/deeper/f"},
        {"the deepest of several", "a/b", "a/b/f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(dst);
        std::filesystem::remove_all(elsewhere);
        const std::string file = src + native("/") + row.file;
        makeDirectories(std::filesystem::path(file).parent_path());
        writeFile(file, "data");
        makeDirectories(elsewhere);
        const std::string link = dst + native("/") + row.link;
        makeDirectories(std::filesystem::path(link).parent_path());
        makeLink(elsewhere, link);
        ui.lines.clear();
        engine.state().statistics = {};

        walk(dst);

        EXPECT_EQ(ui.lines, (std::vector<std::string>{"  Quelldatei: " + file, kDirectoryFailed}));
        EXPECT_EQ(listDirectory(elsewhere), std::vector<std::string>{});
        EXPECT_EQ(engine.state().statistics.failed, 1u);
        EXPECT_EQ(engine.state().statistics.copied, 0u);
    }
}

TEST_F(TargetTreeTest, TargetRootItselfMayBeALink) {
    makeDirectories(src + native("/sub"));
    writeFile(src + native("/f"), "top");
    writeFile(src + native("/sub/g"), "below");
    makeDirectories(elsewhere);
    // The root as typed, and a root whose parent is a link.
    makeLink(elsewhere, dst);
    walk(dst);
    EXPECT_EQ(readFile(elsewhere + native("/f")), "top");
    EXPECT_EQ(readFile(elsewhere + native("/sub/g")), "below");
    EXPECT_EQ(engine.state().statistics.failed, 0u);

    walk(dst + native("/sub/../sub/new"));
    EXPECT_EQ(readFile(elsewhere + native("/sub/new/sub/g")), "below");
    EXPECT_EQ(engine.state().statistics.failed, 0u);
}

TEST_F(TargetTreeTest, CopyNeverGrantsMoreThanItsSource) {
    const mode_t mask = ::umask(022);
    struct Row {
        mode_t source;
        mode_t copy;  // with the umask 022
    };
    const Row rows[] = {
        {0600, 0600}, {0640, 0640}, {0644, 0644}, {0666, 0644}, {0400, 0600}, {0755, 0644}, {0700, 0600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << row.source);
        std::filesystem::remove_all(src);
        makeDirectories(src);
        writeFile(src + native("/key"), "secret");
        ASSERT_EQ(::chmod((src + native("/key")).c_str(), row.source), 0);
        // A new copy, then a copy that replaces a more open one.
        std::filesystem::remove_all(dst);
        walk(dst);
        EXPECT_EQ(modeOf(dst + native("/key")), row.copy);
        ASSERT_EQ(::chmod((dst + native("/key")).c_str(), 0666), 0);
        walk(dst);
        EXPECT_EQ(modeOf(dst + native("/key")), row.copy);
        EXPECT_EQ(readFile(dst + native("/key")), "secret");
    }
    ::umask(mask);
}

TEST_F(TargetTreeTest, StaleTemporaryOfTheSameFileIsRemovedByItsNextCopy) {
    writeFile(src + native("/f"), "new");
    makeDirectories(dst);
    const std::string stale = dst + native("/") + posix::temporaryNameFor("f");
    EXPECT_EQ(posix::temporaryNameFor("f"), ".~f.vutmp");
    // What a copy killed between its link and its rename leaves.
    writeFile(dst + native("/f"), "old");
    writeFile(stale, "complete but stale");
    walk(dst);
    EXPECT_EQ(ui.lines.back(), kReplaced);
    EXPECT_EQ(readFile(dst + native("/f")), "new");
    EXPECT_EQ(listDirectory(dst), std::vector<std::string>{"f"});
}

#endif

TEST_F(TargetTreeTest, FileOfTwoPatternsFindsItsOwnCopyInADirectoryMadeByTheFirst) {
    makeDirectories(src + native("/sub"));
    writeFile(src + native("/sub/a.txt"), "a");
    writeFile(src + native("/sub/b.txt"), "b");
    ui.answer(DialogResult::No);

    engine.BackupDirectory(src, dst, "*.txt;a*;", 1, 0, 0, selAll);

    ASSERT_EQ(ui.shownDialogs.size(), 1u);
    EXPECT_EQ(ui.shownDialogs[0].text, "Datei a.txt existiert. Datei Ersetzen ?");
    EXPECT_EQ(std::count(ui.lines.begin(), ui.lines.end(), kCopied), 2);
    EXPECT_EQ(ui.lines.size(), 6u);
    EXPECT_EQ(engine.state().statistics.skipped, 1u);
}

#if !defined(_WIN32)
// POSIX only: its source holds two names that differ only in case, which
// no directory of Windows can hold.
TEST_F(TargetTreeTest, NamesThatDifferOnlyInCaseAreOneTargetWhereTheTargetFoldsCase) {
    // On a FAT stick "Bericht.txt" and "BERICHT.TXT" are one file: in a
    // directory the pass has just made, the second of them finds the copy of
    // the first, which it replaces only after the question.
    fs.foldCase = true;
    const struct {
        const char* what;
        DialogResult answer;
        bool replaced;
    } rows[] = {{"\"&Nein\"", DialogResult::No, false}, {"\"&Ja\"", DialogResult::Yes, true}};
    const std::map<std::string, std::string> contentOf = {{"Bericht.txt", "erster"}, {"BERICHT.TXT", "zweiter"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(dst);
        for (const auto& [name, content] : contentOf) writeFile(src + native("/") + name, content);
        ui.lines.clear();
        ui.shownDialogs.clear();
        ui.answer(row.answer);

        walk(dst, /*replaceAutomatically*/ 0);

        // The search's order decides which one comes first.
        ASSERT_GE(ui.lines.size(), 3u);
        const std::string first = ui.lines[0].substr(ui.lines[0].rfind(kPathSeparator) + 1);
        ASSERT_EQ(contentOf.count(first), 1u) << first;
        const std::string second = first == "Bericht.txt" ? "BERICHT.TXT" : "Bericht.txt";
        ASSERT_EQ(ui.shownDialogs.size(), 1u);
        EXPECT_EQ(ui.shownDialogs[0].text, "Datei " + second + " existiert. Datei Ersetzen ?");
        EXPECT_EQ(ui.lines.size(), row.replaced ? 6u : 3u);
        EXPECT_EQ(ui.lines.back(), row.replaced ? kReplaced : kCopied);
        const std::vector<std::string> stored = listDirectory(dst);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(readFile(dst + native("/") + stored[0]), contentOf.at(row.replaced ? second : first));
    }
}

#endif

void setModificationTime(const std::string& path, time_t t) { setLastWriteTime(path, t); }

TEST_F(TargetTreeTest, NewerAndLargerRulesOverAWalk) {
    // Each source file is 4 bytes from 2020; its target, where it has one,
    // is older or newer, smaller or larger.
    const time_t in2020 = 1592222400;
    struct File {
        const char* name;
        const char* target;  // nullptr: none
        time_t targetTime;
        bool hidden;
    };
    const File files[] = {
        {"fresh", nullptr, 0, false},
        {"older-smaller", "ab", in2020 - 3600, false},
        {"newer-larger", "abcdefgh", in2020 + 3600, false},
        {"hidden", nullptr, 0, true},
    };
    struct Row {
        uint8_t selection;
        std::vector<std::string> copied;
    };
    const Row rows[] = {
        {selNewer, {"fresh", "older-smaller"}},
        {selLarger, {"fresh", "older-smaller"}},
        {selAll, {"fresh", "newer-larger", "older-smaller"}},
        {7, {}},
    };
    // Straight on the platform's layer too, whose searches ask the rule ahead
    // of the stored attributes.
    BackupEngine direct{posix, clock, ui, germanDateTimeFormat(), tmp.path()};
    direct.state().BackupRunning = true;
    for (const auto& [way, walker] : {std::pair{"fault layer", &engine}, std::pair{"platform layer", &direct}}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << way << ", selection " << int{row.selection});
            std::filesystem::remove_all(src);
            std::filesystem::remove_all(dst);
            makeDirectories(src + native("/sub"));
            makeDirectories(dst + native("/sub"));
            for (const File& f : files) {
                const std::string path = src + native("/sub/") + f.name;
                writeFile(path, "data");
                setModificationTime(path, in2020);
                if (f.hidden && !markHiddenAndSystem(path, true, false))
                    GTEST_SKIP() << "no hidden files here";
                if (f.target) {
                    writeFile(dst + native("/sub/") + f.name, f.target);
                    setModificationTime(dst + native("/sub/") + f.name, f.targetTime);
                }
            }
            ui.lines.clear();

            walker->BackupDirectory(src, dst, "*.*;", 1, 1, 0, row.selection);

            std::vector<std::string> copied;
            for (const std::string& line : ui.lines)
                if (line.starts_with("  Quelldatei: ")) copied.push_back(line.substr(line.rfind(kPathSeparator) + 1));
            std::sort(copied.begin(), copied.end());
            EXPECT_EQ(copied, row.copied);
            for (const std::string& name : row.copied) EXPECT_EQ(readFile(dst + native("/sub/") + name), "data");
            EXPECT_FALSE(pathExists(dst + native("/sub/hidden")));
        }
    }
}

#if !defined(_WIN32)
// POSIX only: the POSIX layer's temporary names and their locks.
TEST_F(TargetTreeTest, TemporaryOfALiveRunIsLeftToItWhileTheCopyWaitsForTheName) {
    // Another run replacing the same target holds its temporary for a moment
    // between its link and its rename; the copy waits for it instead of
    // taking the temporary for stale.
    writeFile(src + native("/f"), "ours");
    makeDirectories(dst);
    writeFile(dst + native("/f"), "old");
    const std::string theirs = dst + native("/") + posix::temporaryNameFor("f");
    auto held = std::make_unique<HeldFile>(theirs, "theirs");
    std::thread otherRun([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Their rename over the target, as their publish would make it.
        EXPECT_EQ(::rename(theirs.c_str(), (dst + native("/f")).c_str()), 0) << "their temporary was removed";
        held->release();
    });
    walk(dst);
    otherRun.join();
    EXPECT_EQ(ui.lines.back(), kReplaced);
    EXPECT_EQ(readFile(dst + native("/f")), "ours");
    EXPECT_EQ(listDirectory(dst), std::vector<std::string>{"f"});
}

TEST_F(TargetTreeTest, StaleTemporariesOfTheDirectoriesVisitedAreRemoved) {
    // Temporaries a killed run left, whose sources are gone, go with the next
    // run that visits their directories; one held by a live run stays, and
    // so does every other name.
    makeDirectories(src + native("/sub"));
    makeDirectories(src + native("/empty"));
    writeFile(src + native("/sub/a"), "a");
    makeDirectories(dst + native("/sub"));
    makeDirectories(dst + native("/empty"));
    makeDirectories(dst + native("/unvisited"));
    for (const char* stale : {"/.~gone.vutmp", "/sub/.~gone too.txt.vutmp", "/empty/.~x.vutmp"})
        writeFile(dst + stale, "complete but stale");
    const std::vector<std::string> kept = {"/.~kept", "/unvisited/.~x.vutmp", "/sub/.vutmp"};
    for (const std::string& other : kept) writeFile(dst + other, "other");
    const HeldFile live(dst + native("/sub/.~live.vutmp"), "being written");
    walk(dst);
    EXPECT_EQ(listDirectory(dst), (std::vector<std::string>{".~kept", "empty", "sub", "unvisited"}));
    EXPECT_EQ(listDirectory(dst + native("/sub")), (std::vector<std::string>{".vutmp", ".~live.vutmp", "a"}));
    EXPECT_TRUE(listDirectory(dst + native("/empty")).empty());
    EXPECT_EQ(listDirectory(dst + native("/unvisited")), std::vector<std::string>{".~x.vutmp"});
}

#endif

}  // namespace
}  // namespace vu::test
