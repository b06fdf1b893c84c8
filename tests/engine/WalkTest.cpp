// The directory walk: pattern passes, which entries are handed on or
// entered, the same-directory refusal, the cancel tests and the job's own
// target inside its source tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/EngineTestBed.h"
#include "support/ForwardingFileSystem.h"

namespace vu::test {
namespace {

// A search whose entries can carry another attribute value than the disk
// gives them, for values a test cannot make on a Linux file system.
class RewritingSearch final : public IDirectorySearch {
public:
    RewritingSearch(std::unique_ptr<IDirectorySearch> real, const std::map<std::string, int32_t>& attrOf)
        : real_(std::move(real)), attrOf_(attrOf) {}
    bool next(TSearchRec& rec) override {
        if (!real_->next(rec)) return false;
        if (const auto it = attrOf_.find(rec.Name); it != attrOf_.end()) rec.Attr = it->second;
        return true;
    }

private:
    std::unique_ptr<IDirectorySearch> real_;
    const std::map<std::string, int32_t>& attrOf_;
};

// The real file system, with every search told to a hook and the attribute
// values of chosen directories rewritten in searches that list directories.
class ObservedFileSystem final : public ForwardingFileSystem {
public:
    explicit ObservedFileSystem(IFileSystem& real) : ForwardingFileSystem(real) {}

    std::function<void(const std::string& pathPattern, int filter)> onSearch;
    std::map<std::string, int32_t> directoryAttrOf;

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        if (onSearch) onSearch(pathPattern, filter);
        std::unique_ptr<IDirectorySearch> search = real_.findFirst(pathPattern, filter);
        if (!search || !(filter & kFilterDirectories)) return search;
        return std::make_unique<RewritingSearch>(std::move(search), directoryAttrOf);
    }
};

constexpr std::string_view kSourceLine = "  Quelldatei: ";

void makeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

class WalkTest : public testing::Test {
protected:
    void SetUp() override {
        makeDirectory(src);
        engine.setCopyWorkers(testCopyWorkers());
        engine.state().BackupRunning = true;
        // One log of searches and handed-on files, so that their order shows.
        fs.onSearch = [this](const std::string& pathPattern, int filter) {
            log.push_back((filter == kFilterFiles ? "files " : "dirs ") + relative(pathPattern));
        };
        ui.onLine = [this](const std::string& line) {
            if (line.starts_with(kSourceLine)) log.push_back("copy " + relative(line.substr(kSourceLine.size())));
        };
    }

    void walk(const std::string& fileTypes, uint8_t includeSubdirs = 1) {
        engine.BackupDirectory(src, dst, fileTypes, includeSubdirs, /*ReplaceAutomatically*/ 1,
                               /*ClearArchiveBit*/ 0, selAll);
    }

    // The source files handed on, relative to src, in the order handed on.
    std::vector<std::string> handedOn() const {
        std::vector<std::string> names;
        for (const std::string& entry : log)
            if (entry.starts_with("copy ")) names.push_back(entry.substr(5));
        return names;
    }

    // The log with the files of each search sorted: the file system's own
    // order of entries is no part of the walk.
    std::vector<std::string> sortedLog() const {
        std::vector<std::string> out = log;
        auto begin = out.begin();
        while (begin != out.end()) {
            const auto end = std::find_if(begin, out.end(), [](const std::string& e) { return !e.starts_with("copy "); });
            std::sort(begin, end);
            begin = end == out.end() ? end : end + 1;
        }
        return out;
    }

    std::string relative(const std::string& path) const {
        return path.starts_with(src + "/") ? path.substr(src.size() + 1) : path;
    }

    TempDir tmp;
    PosixFileSystem posix;
    ObservedFileSystem fs{posix};
    FakeClock clock;
    ScriptedUserInterface ui;
    BackupEngine engine{fs, clock, ui, germanDateTimeFormat(), tmp.path()};
    const std::string src = tmp / "src";
    const std::string dst = tmp / "dst";
    std::vector<std::string> log;
};

struct PatternCase {
    const char* fileTypes;
    std::vector<std::string> log;  // searches and handed-on files, files sorted within a search
};

TEST_F(WalkTest, PatternListGivesOnePassPerPatternEndedBySemicolon) {
    const std::vector<std::string> all = {"files *.*", "copy a.txt", "copy b.dat", "copy c.log", "copy readme"};
    const PatternCase cases[] = {
        {"", all},
        {"*.*;", all},
        {"*.txt;*.*;", all},
        {"*.txt;*.*", all},
        {"x*.*y", all},  // a plain search for the three characters, wherever they stand
        {"*.txt;*.dat;", {"files *.txt", "copy a.txt", "files *.dat", "copy b.dat"}},
        {"*.dat;*.txt;", {"files *.dat", "copy b.dat", "files *.txt", "copy a.txt"}},
        {"*.txt;*.dat", {"files *.txt", "copy a.txt"}},
        {"*.txt", {}},
        {";", {}},
        {";;;", {}},
        {";*.dat;", {"files *.dat", "copy b.dat"}},
        {" *.txt;", {"files  *.txt"}},  // the blank belongs to the pattern
        {"*.txt;a.*;", {"files *.txt", "copy a.txt", "files a.*", "copy a.txt"}},
    };
    for (const char* name : {"a.txt", "b.dat", "c.log", "readme"}) writeFile(src + "/" + name, name);

    for (const PatternCase& c : cases) {
        SCOPED_TRACE(std::string("FileTypes \"") + c.fileTypes + "\"");
        log.clear();
        walk(c.fileTypes, /*includeSubdirs*/ 0);
        EXPECT_EQ(sortedLog(), c.log);
    }
}

TEST_F(WalkTest, SubdirectoriesGetTheWholeListAfterTheFilesDepthFirst) {
    makeDirectory(src + "/one");
    makeDirectory(src + "/one/deeper");
    makeDirectory(src + "/two");
    writeFile(src + "/a.txt", "a");
    writeFile(src + "/one/b.txt", "b");
    writeFile(src + "/one/b.dat", "b");
    writeFile(src + "/one/deeper/c.txt", "c");
    writeFile(src + "/two/d.txt", "d");

    walk("*.txt;*.dat;");

    const std::vector<std::string> names = handedOn();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "a.txt");
    // Each subtree is walked completely before the next one is looked at.
    const auto one = std::find(names.begin(), names.end(), "one/b.txt");
    ASSERT_NE(one, names.end());
    EXPECT_EQ(std::vector<std::string>(one, one + 3),
              (std::vector<std::string>{"one/b.txt", "one/b.dat", "one/deeper/c.txt"}));
    EXPECT_NE(std::find(names.begin(), names.end(), "two/d.txt"), names.end());
    EXPECT_EQ(readFile(dst + "/one/deeper/c.txt"), "c");
    // Every directory gets the whole list and splits it anew.
    EXPECT_EQ(std::count(log.begin(), log.end(), "files one/deeper/*.dat"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "dirs one/*"), 1);
}

TEST_F(WalkTest, OnlyPlainVisibleDirectoriesAreEnteredAndOnlyFilesHandedOn) {
    writeFile(src + "/a.txt", "a");
    writeFile(src + "/.hidden.txt", "h");
    makeDirectory(src + "/sub");
    writeFile(src + "/sub/b.txt", "b");
    makeDirectory(src + "/.dotdir");
    writeFile(src + "/.dotdir/c.txt", "c");
    makeDirectory(src + "/readonly");
    writeFile(src + "/readonly/d.txt", "d");
    ASSERT_EQ(::chmod((src + "/readonly").c_str(), 0555), 0);  // Attr 17: entered
    ASSERT_EQ(::symlink("sub", (src + "/linkdir").c_str()), 0);  // Attr 1040: never entered
    ASSERT_EQ(::symlink("a.txt", (src + "/linkfile").c_str()), 0);  // copied by its content
    ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0644), 0);  // a system entry: never opened

    for (const uint8_t includeSubdirs : {0, 1}) {
        SCOPED_TRACE(includeSubdirs ? "with subdirectories" : "without subdirectories");
        log.clear();
        walk("*.*;", includeSubdirs);
        std::vector<std::string> names = handedOn();
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            includeSubdirs ? std::vector<std::string>{"a.txt", "linkfile", "readonly/d.txt", "sub/b.txt"}
                           : std::vector<std::string>{"a.txt", "linkfile"};
        EXPECT_EQ(names, expected);
    }
    EXPECT_EQ(listDirectory(dst), (std::vector<std::string>{"a.txt", "linkfile", "readonly", "sub"}));
    EXPECT_EQ(readFile(dst + "/linkfile"), "a");
}

TEST_F(WalkTest, SubdirectoryIsEnteredOnlyWithAttrExactly16Or17) {
    const struct {
        int32_t attr;
        bool entered;
    } cases[] = {
        {faDirectory, true},
        {faDirectory | faReadOnly, true},
        {faDirectory | faArchive, false},  // 48
        {faDirectory | faArchive | faReadOnly, false},
        {faDirectory | faSymLink, false},  // 1040
        {faDirectory | 0x2000, false},     // not content indexed
    };
    makeDirectory(src + "/d");
    writeFile(src + "/d/x.txt", "x");

    for (const auto& c : cases) {
        SCOPED_TRACE("Attr " + std::to_string(c.attr));
        log.clear();
        fs.directoryAttrOf["d"] = c.attr;
        walk("");
        EXPECT_EQ(handedOn(), c.entered ? std::vector<std::string>{"d/x.txt"} : std::vector<std::string>{});
    }
}

TEST_F(WalkTest, FreshDirectoryIsEnteredAndArchiveMarkedOneIsNot) {
    // What the disk itself says: a directory we made has Attr 16, one that
    // Samba or Wine marked with the archive bit has 48.
    makeDirectory(src + "/fresh");
    makeDirectory(src + "/marked");
    writeFile(src + "/fresh/a.txt", "a");
    writeFile(src + "/marked/b.txt", "b");
    if (::setxattr((src + "/marked").c_str(), "user.DOSATTRIB", "0x30", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    TSearchRec rec;
    const auto search = posix.findFirst(src + "/marked", kFilterDirectories);
    ASSERT_TRUE(search && search->next(rec));
    if (rec.Attr != (faDirectory | faArchive)) GTEST_SKIP() << "the platform shows " << rec.Attr;

    walk("");
    EXPECT_EQ(handedOn(), std::vector<std::string>{"fresh/a.txt"});
}

TEST_F(WalkTest, SameDirectoryGivesThreeLinesAndNothingElse) {
    writeFile(src + "/a.txt", "a");
    ASSERT_EQ(::symlink("src", (tmp / "link").c_str()), 0);
    const struct {
        std::string source, target;
        std::string shownSource, shownTarget;
    } cases[] = {
        {src + "/", src, src, src},
        {src, src + "/", src, src},
        {tmp / "link", src, tmp / "link", src},
        {src + "/../src", src, src + "/../src", src},
        {src + "//", src, src + "/", src},  // one separator only is removed
        {"/", "/", "", ""},                  // the root becomes ""
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target);
        ui.lines.clear();
        log.clear();
        engine.BackupDirectory(c.source, c.target, "*.*;", 1, 1, 0, selAll);
        EXPECT_EQ(ui.lines, (std::vector<std::string>{
                                " Quellverzeichnis: " + c.shownSource,
                                " Zielverzeichnis:  " + c.shownTarget,
                                "!!!!! Quell- und Zielverzeichnis sind gleich. Kopieren nicht möglich !!!!!",
                            }));
        EXPECT_EQ(log, std::vector<std::string>{});
    }
    EXPECT_EQ(engine.state().statistics.refused, std::size(cases));
    EXPECT_FALSE(pathExists(dst));
}

TEST_F(WalkTest, SearchesPutTheSeparatorBackAfterStripping) {
    const struct {
        std::string source;
        std::string searched;
    } cases[] = {
        {"/", "files /*.txt"},
        {src + "/", "files *.txt"},
        {src, "files *.txt"},
    };
    // Cancelled at the first search, so that the root is never walked.
    fs.onSearch = [this](const std::string& pathPattern, int filter) {
        log.push_back((filter == kFilterFiles ? "files " : "dirs ") + relative(pathPattern));
        engine.state().BackupRunning = false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        log.clear();
        engine.state().BackupRunning = true;
        engine.BackupDirectory(c.source, dst + "/", "*.txt;", 1, 1, 0, selAll);
        EXPECT_EQ(log, std::vector<std::string>{c.searched});
    }
}

TEST_F(WalkTest, CancelStopsEveryLaterFileAndDirectory) {
    for (const char* name : {"a1.txt", "a2.txt", "a3.txt", "b.dat"}) writeFile(src + "/" + name, name);
    makeDirectory(src + "/sub");
    writeFile(src + "/sub/c.txt", "c");
    ui.onPump = [this] { engine.state().BackupRunning = false; };

    walk("*.txt;*.dat;");

    ASSERT_EQ(handedOn().size(), 1u);
    EXPECT_TRUE(handedOn()[0].starts_with("a"));
    // Neither the later pattern nor the subdirectories are even searched.
    EXPECT_EQ(log.front(), "files *.txt");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return !e.starts_with("copy"); }), 1);
}

TEST_F(WalkTest, NothingHappensWhenTheRunIsAlreadyCancelled) {
    writeFile(src + "/a.txt", "a");
    engine.state().BackupRunning = false;
    walk("");
    engine.BackupDirectory(src, src, "", 1, 1, 0, selAll);
    EXPECT_EQ(ui.lines, std::vector<std::string>{});
    EXPECT_EQ(log, std::vector<std::string>{});
}

TEST_F(WalkTest, TargetInsideTheSourceTreeIsPassedOver) {
    ASSERT_EQ(::symlink("src", (tmp / "link").c_str()), 0);
    const struct {
        const char* what;
        bool rootFile;        // whether the first copy, which makes the target, comes from the root
        bool targetExists;
        std::string target;
    } cases[] = {
        {"made by the first copy", true, false, src + "/backup"},
        {"made while its parent's search is open", false, false, src + "/backup"},
        {"there before the run", true, true, src + "/backup"},
        {"named through a symbolic link", true, false, tmp / "link/backup"},
    };
    makeDirectory(src + "/sub");
    writeFile(src + "/sub/b.txt", "b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        std::filesystem::remove_all(src + "/backup");
        std::filesystem::remove(src + "/a.txt");
        if (c.rootFile) writeFile(src + "/a.txt", "a");
        if (c.targetExists) makeDirectory(src + "/backup");

        // Twice: the second walk finds the copies of the first in place.
        for (int run = 0; run < 2; ++run)
            engine.BackupDirectory(src, c.target, "", 1, 1, 0, selAll);

        std::vector<std::string> names = handedOn();
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.rootFile ? std::vector<std::string>{"a.txt", "a.txt", "sub/b.txt", "sub/b.txt"}
                       : std::vector<std::string>{"sub/b.txt", "sub/b.txt"};
        EXPECT_EQ(names, expected);
        EXPECT_FALSE(pathExists(src + "/backup/backup"));
        EXPECT_TRUE(pathExists(src + "/backup/sub/b.txt"));
    }
}

}  // namespace
}  // namespace vu::test
