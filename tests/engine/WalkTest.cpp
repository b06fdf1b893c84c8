// The directory walk: pattern passes, which entries are handed on or
// entered, the same-directory refusal, the cancel tests and the job's own
// target inside its source tree.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/CopyAhead.h"
#include "platform/Errors.h"
#include "support/EngineTestBed.h"
#include "support/ForwardingFileSystem.h"

namespace vu::test {
namespace {

// A search whose entries can carry another attribute value than the disk
// gives them, for values a test cannot make on a Linux file system, and that
// lists further entries after the real ones, as a file system that does not
// hide dot entries would.
class RewritingSearch final : public IDirectorySearch {
public:
    RewritingSearch(std::unique_ptr<IDirectorySearch> real, const std::map<std::string, int32_t>& attrOf,
                    std::vector<TSearchRec> extra)
        : real_(std::move(real)), attrOf_(attrOf), extra_(std::move(extra)) {}
    bool next(TSearchRec& rec) override {
        if (!real_->next(rec)) {
            if (extra_.empty()) return false;
            rec = extra_.front();
            extra_.erase(extra_.begin());
            return true;
        }
        if (const auto it = attrOf_.find(rec.Name); it != attrOf_.end()) rec.Attr = it->second;
        return true;
    }
    int error() const override { return real_->error(); }

private:
    std::unique_ptr<IDirectorySearch> real_;
    const std::map<std::string, int32_t>& attrOf_;
    std::vector<TSearchRec> extra_;
};

// A search that could not list its directory.
class FailedSearch final : public IDirectorySearch {
public:
    explicit FailedSearch(int code) : code_(code) {}
    bool next(TSearchRec&) override { return false; }
    int error() const override { return code_; }

private:
    int code_;
};

// The real file system, with every search told to a hook and the attribute
// values of chosen directories rewritten in searches that list directories.
class ObservedFileSystem final : public ForwardingFileSystem {
public:
    explicit ObservedFileSystem(IFileSystem& real) : ForwardingFileSystem(real) {}

    std::function<void(const std::string& pathPattern, int filter)> onSearch;
    std::map<std::string, int32_t> directoryAttrOf;
    // Entries listed after the real ones by the directory searches of a directory.
    std::map<std::string, std::vector<TSearchRec>> extraDirectoriesOf;
    // Directories whose searches fail with the code.
    std::map<std::string, int> failingDirectories;
    // Where a path really leads, for a loop in the tree (a bind mount).
    std::function<std::string(const std::string&)> resolve = [](const std::string& path) { return path; };

    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        if (onSearch) onSearch(pathPattern, filter);
        const std::string directory = pathPattern.substr(0, pathPattern.rfind(kPathSeparator));
        if (const auto it = failingDirectories.find(directory); it != failingDirectories.end())
            return std::make_unique<FailedSearch>(it->second);
        std::unique_ptr<IDirectorySearch> search = real_.findFirst(resolve(pathPattern), filter);
        if (!search || !(filter & kFilterDirectories)) return search;
        const auto extra = extraDirectoriesOf.find(directory);
        return std::make_unique<RewritingSearch>(
            std::move(search), directoryAttrOf,
            extra == extraDirectoriesOf.end() ? std::vector<TSearchRec>{} : extra->second);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return real_.directoryIdentity(resolve(path));
    }
};

// The look-ahead's view of a file system: the same searches and lookups as
// the walk's, and nothing to copy with.
class LookAheadView final : public IAheadFileSystem {
public:
    explicit LookAheadView(IFileSystem& fs) : fs_(fs) {}
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        return fs_.findFirst(pathPattern, filter);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return fs_.directoryIdentity(path);
    }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override { return fs_.fileTimeAndSize(path); }
    std::optional<ContentIdentity> contentIdentity(const std::string&) override { return std::nullopt; }
    std::unique_ptr<IInputFile> openForReading(const std::string&, SourceHint) override {
        throw EInOutError(ioAccessDenied);
    }
    std::unique_ptr<IAheadDirectory> openTargetDirectory(const std::string&, const std::string&) override {
        return nullptr;
    }

private:
    IFileSystem& fs_;
};

constexpr std::string_view kSourceLine = "  Quelldatei: ";

#if !defined(_WIN32)
// Removes a tree too deep for paths, one directory descriptor per level.
void removeTreeAt(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        std::vector<std::string> names;
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(dir))
                if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name);
            ::closedir(dir);
        }
        for (const std::string& n : names)
            if (::unlinkat(fd, n.c_str(), 0) != 0) removeTreeAt(fd, n.c_str());
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void removeTree(const std::string& path) { removeTreeAt(AT_FDCWD, path.c_str()); }
#endif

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

    void walk(const std::string& fileTypes, uint8_t includeSubdirs = 1, uint8_t selection = selAll) {
        engine.BackupDirectory(src, dst, fileTypes, includeSubdirs, /*ReplaceAutomatically*/ 1,
                               /*ClearArchiveBit*/ 0, selection);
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

    // Below src: relative to it and written with "/", as the tests' lists
    // are; anything else as it is.
    std::string relative(const std::string& path) const {
        if (!path.starts_with(src + kSeparator)) return path;
        std::string rest = path.substr(src.size() + 1);
        std::replace(rest.begin(), rest.end(), kPathSeparator, '/');
        return rest;
    }

    TempDir tmp;
    const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& posix = platform->fileSystem();  // the host's, as the program has it
    ObservedFileSystem fs{posix};
    FakeClock clock;
    ScriptedUserInterface ui;
    BackupEngine engine{fs, clock, ui, germanDateTimeFormat(), tmp.path()};
    const std::string src = tmp / "src";
    const std::string dst = tmp / "dst";
    std::vector<std::string> log;
};

struct PatternCase {
    std::string fileTypes;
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
        // a pattern is searched up to its NUL byte, as the system reads the path
        {std::string("*.txt\0x;*.dat;", 14), {"files *.txt", "copy a.txt", "files *.dat", "copy b.dat"}},
        {std::string("\0*.txt;", 7), {}},
    };
    for (const char* name : {"a.txt", "b.dat", "c.log", "readme"}) writeFile(src + native("/") + name, name);

    for (const PatternCase& c : cases) {
        SCOPED_TRACE(std::string("FileTypes \"") + c.fileTypes + "\"");
        log.clear();
        walk(c.fileTypes, /*includeSubdirs*/ 0);
        EXPECT_EQ(sortedLog(), c.log);
    }
}

TEST_F(WalkTest, SubdirectoriesGetTheWholeListAfterTheFilesDepthFirst) {
    makeDirectory(src + native("/one"));
    makeDirectory(src + native("/one/deeper"));
    makeDirectory(src + native("/two"));
    writeFile(src + native("/a.txt"), "a");
    writeFile(src + native("/one/b.txt"), "b");
    writeFile(src + native("/one/b.dat"), "b");
    writeFile(src + native("/one/deeper/c.txt"), "c");
    writeFile(src + native("/two/d.txt"), "d");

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
    EXPECT_EQ(readFile(dst + native("/one/deeper/c.txt")), "c");
    // Every directory gets the whole list and splits it anew.
    EXPECT_EQ(std::count(log.begin(), log.end(), "files one/deeper/*.dat"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "dirs one/*"), 1);
}

// Hidden and system entries are passed over by the attributes the system
// keeps for them, a directory whose name begins with a dot by that name.
TEST_F(WalkTest, HiddenAndSystemEntriesAndDotDirectoriesArePassedOver) {
    writeFile(src + native("/a.txt"), "a");
    writeFile(src + native("/versteckt.txt"), "h");
    writeFile(src + native("/system.txt"), "s");
    makeDirectory(src + native("/sub"));
    writeFile(src + native("/sub/b.txt"), "b");
    makeDirectory(src + native("/verborgen"));
    writeFile(src + native("/verborgen/c.txt"), "c");
    makeDirectory(src + native("/.git"));
    writeFile(src + native("/.git/config"), "g");
    if (!markHiddenAndSystem(src + native("/versteckt.txt"), true, false) ||
        !markHiddenAndSystem(src + native("/system.txt"), false, true) ||
        !markHiddenAndSystem(src + native("/verborgen"), true, false))
        GTEST_SKIP() << "the file system here keeps no hidden or system marks";

    walk("*.*;");
    std::vector<std::string> names = handedOn();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(listDirectory(dst), (std::vector<std::string>{"a.txt", "sub"}));
}

#if !defined(_WIN32)
// POSIX only: permission bits, symbolic links and FIFOs.
TEST_F(WalkTest, OnlyPlainVisibleDirectoriesAreEnteredAndOnlyFilesHandedOn) {
    writeFile(src + native("/a.txt"), "a");
    writeFile(src + native("/.hidden.txt"), "h");
    makeDirectory(src + native("/sub"));
    writeFile(src + native("/sub/b.txt"), "b");
    makeDirectory(src + native("/.dotdir"));
    writeFile(src + native("/.dotdir/c.txt"), "c");
    makeDirectory(src + native("/readonly"));
    writeFile(src + native("/readonly/d.txt"), "d");
    ASSERT_EQ(::chmod((src + native("/readonly")).c_str(), 0555), 0);  // Attr 17: entered
    ASSERT_EQ(::symlink("sub", (src + native("/linkdir")).c_str()), 0);  // Attr 1040: never entered
    ASSERT_EQ(::symlink("a.txt", (src + native("/linkfile")).c_str()), 0);  // copied by its content
    ASSERT_EQ(::mkfifo((src + native("/fifo")).c_str(), 0644), 0);  // a system entry: never opened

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
    EXPECT_EQ(readFile(dst + native("/linkfile")), "a");
}

#endif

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
    makeDirectory(src + native("/d"));
    writeFile(src + native("/d/x.txt"), "x");

    for (const auto& c : cases) {
        SCOPED_TRACE("Attr " + std::to_string(c.attr));
        log.clear();
        fs.directoryAttrOf["d"] = c.attr;
        walk("");
        EXPECT_EQ(handedOn(), c.entered ? std::vector<std::string>{"d/x.txt"} : std::vector<std::string>{});
    }
}

#if !defined(_WIN32)
// POSIX only: the archive mark of a directory as Samba and Wine store it.
TEST_F(WalkTest, FreshDirectoryIsEnteredAndArchiveMarkedOneIsNot) {
    // What the disk itself says: a directory we made has Attr 16, one that
    // Samba or Wine marked with the archive bit has 48.
    makeDirectory(src + native("/fresh"));
    makeDirectory(src + native("/marked"));
    writeFile(src + native("/fresh/a.txt"), "a");
    writeFile(src + native("/marked/b.txt"), "b");
    if (::setxattr((src + native("/marked")).c_str(), "user.DOSATTRIB", "0x30", 4, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here";
    TSearchRec rec;
    const auto search = posix.findFirst(src + native("/marked"), kFilterDirectories);
    ASSERT_TRUE(search && search->next(rec));
    if (rec.Attr != (faDirectory | faArchive)) GTEST_SKIP() << "the platform shows " << rec.Attr;

    walk("");
    EXPECT_EQ(handedOn(), std::vector<std::string>{"fresh/a.txt"});
}

#endif

TEST_F(WalkTest, SameDirectoryGivesThreeLinesAndNothingElse) {
    writeFile(src + native("/a.txt"), "a");
    struct Case {
        std::string source, target;
        std::string shownSource, shownTarget;
    };
    std::vector<Case> cases = {
        {src + native("/"), src, src, src},
        {src, src + native("/"), src, src},
        {src + native("/../src"), src, src + native("/../src"), src},
        {src + native("//"), src, src + native("/"), src},  // one separator only is removed
        // The root of drive C loses its separator too.
        {kSystemRoot, kSystemRoot, kStrippedSystemRoot, kStrippedSystemRoot},
    };
#if !defined(_WIN32)
    ASSERT_EQ(::symlink("src", (tmp / "link").c_str()), 0);
    cases.push_back({tmp / "link", src, tmp / "link", src});
#endif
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
    EXPECT_EQ(engine.state().statistics.refused, cases.size());
    EXPECT_FALSE(pathExists(dst));
}

// The stripped root ("" or "C:") is named to the user interface as the
// system names it: the runner's line on standard error says "/" or "C:\".
TEST_F(WalkTest, AnUnreadRootIsNamedAsTheRoot) {
    fs.failingDirectories = {{kStrippedSystemRoot, ioAccessDenied}};
    engine.BackupDirectory(kSystemRoot, dst, "*.*;", 0, 1, 0, selAll);
    EXPECT_EQ(ui.lines, (std::vector<std::string>{" Quellverzeichnis: " + kStrippedSystemRoot,
                                                  "   #### Verzeichnis konnte nicht gelesen werden (Dateizugriff "
                                                  "verweigert) !!!"}));
    EXPECT_EQ(ui.unreadDirectories, std::vector<std::string>{kSystemRoot + ": Dateizugriff verweigert"});
}

TEST_F(WalkTest, SearchesPutTheSeparatorBackAfterStripping) {
    const struct {
        std::string source;
        std::string searched;
    } cases[] = {
        {kSystemRoot, "files " + kSystemRoot + "*.txt"},
        {src + native("/"), "files *.txt"},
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
        engine.BackupDirectory(c.source, dst + native("/"), "*.txt;", 1, 1, 0, selAll);
        EXPECT_EQ(log, std::vector<std::string>{c.searched});
    }
}

TEST_F(WalkTest, CancelStopsEveryLaterFileAndDirectory) {
    for (const char* name : {"a1.txt", "a2.txt", "a3.txt", "b.dat"}) writeFile(src + native("/") + name, name);
    makeDirectory(src + native("/sub"));
    writeFile(src + native("/sub/c.txt"), "c");
    ui.onPump = [this] { engine.state().BackupRunning = false; };

    walk("*.txt;*.dat;");

    ASSERT_EQ(handedOn().size(), 1u);
    EXPECT_TRUE(handedOn()[0].starts_with("a"));
    // Neither the later pattern nor the subdirectories are even searched.
    EXPECT_EQ(log.front(), "files *.txt");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return !e.starts_with("copy"); }), 1);
}

TEST_F(WalkTest, NothingHappensWhenTheRunIsAlreadyCancelled) {
    writeFile(src + native("/a.txt"), "a");
    engine.state().BackupRunning = false;
    walk("");
    engine.BackupDirectory(src, src, "", 1, 1, 0, selAll);
    EXPECT_EQ(ui.lines, std::vector<std::string>{});
    EXPECT_EQ(log, std::vector<std::string>{});
}

TEST_F(WalkTest, TargetInsideTheSourceTreeIsPassedOver) {
    struct Case {
        const char* what;
        bool rootFile;        // whether the first copy, which makes the target, comes from the root
        bool targetExists;
        std::string target;
    };
    std::vector<Case> cases = {
        {"made by the first copy", true, false, src + native("/backup")},
        {"made while its parent's search is open", false, false, src + native("/backup")},
        {"there before the run", true, true, src + native("/backup")},
    };
#if !defined(_WIN32)
    ASSERT_EQ(::symlink("src", (tmp / "link").c_str()), 0);
    cases.push_back({"named through a symbolic link", true, false, tmp / "link/backup"});
#endif
    makeDirectory(src + native("/sub"));
    writeFile(src + native("/sub/b.txt"), "b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        std::filesystem::remove_all(src + native("/backup"));
        std::filesystem::remove(src + native("/a.txt"));
        if (c.rootFile) writeFile(src + native("/a.txt"), "a");
        if (c.targetExists) makeDirectory(src + native("/backup"));

        // Twice: the second walk finds the copies of the first in place.
        for (int run = 0; run < 2; ++run)
            engine.BackupDirectory(src, c.target, "", 1, 1, 0, selAll);

        std::vector<std::string> names = handedOn();
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            c.rootFile ? std::vector<std::string>{"a.txt", "a.txt", "sub/b.txt", "sub/b.txt"}
                       : std::vector<std::string>{"sub/b.txt", "sub/b.txt"};
        EXPECT_EQ(names, expected);
        EXPECT_FALSE(pathExists(src + native("/backup/backup")));
        EXPECT_TRUE(pathExists(src + native("/backup/sub/b.txt")));
    }
}


TEST_F(WalkTest, DotDirectoriesAreNotEnteredWhereTheSearchListsThem) {
    // The search of this platform hides dot entries; one that lists them, as
    // the system the program comes from does, must not lead the walk in.
    for (const char* name : {".git", "sub"}) {
        makeDirectory(src + native("/") + name);
        writeFile(src + native("/") + name + native("/f.txt"), "f");
    }
    std::vector<TSearchRec> dotEntries;
    for (const char* name : {".", "..", ".git"}) {
        TSearchRec rec;
        rec.Name = name;
        rec.Attr = faDirectory;
        dotEntries.push_back(rec);
    }
    fs.extraDirectoriesOf[src] = dotEntries;
    walk("");
    EXPECT_EQ(handedOn(), std::vector<std::string>{"sub/f.txt"});
    for (const std::string& entry : log) EXPECT_FALSE(entry.find(".git") != std::string::npos) << entry;
}

TEST_F(WalkTest, DirectoryTheWalkIsAlreadyInsideIsNotEnteredAgain) {
    // src/loop leads back to src, as a bind mount of a directory below itself
    // does; without the guard the walk would descend until the stack ends.
    makeDirectory(src + native("/loop"));
    writeFile(src + native("/a.txt"), "a");
    const std::string loop = src + native("/loop");
    fs.resolve = [loop, this](std::string path) {
        while (path.starts_with(loop)) path = src + path.substr(loop.size());
        return path;
    };
    walk("");
    EXPECT_EQ(handedOn(), std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(pathExists(dst + native("/loop")));
}

TEST_F(WalkTest, NulInTheSourcePathEndsTheWalkAtOnce) {
    // The system reads the path up to its NUL byte: every level of such a
    // text names the same directory, which the walk is inside already.
    makeDirectory(src + native("/sub"));
    writeFile(src + native("/sub/b.txt"), "b");
    const std::string source = src + std::string("\0rest", 5);
    engine.BackupDirectory(source, dst, "", 1, 1, 0, selAll);
    EXPECT_EQ(log, (std::vector<std::string>{"files " + source + native("/*.*"), "dirs " + source + native("/*")}));
}

TEST_F(WalkTest, DirectoryThatCannotBeListedIsReportedAndCountsAsFailed) {
    makeDirectory(src + native("/ok"));
    writeFile(src + native("/ok/a.txt"), "a");
    makeDirectory(src + native("/locked"));
    writeFile(src + native("/locked/b.txt"), "b");
    const struct {
        const char* what;
        std::string directory;  // the one whose searches fail
        int code;
        std::string reason;
    } cases[] = {
        {"source root missing", src, ioFileNotFound, "Datei nicht gefunden"},
        {"subdirectory unreadable", src + native("/locked"), ioAccessDenied, "Dateizugriff verweigert"},
        {"no descriptor left", src + native("/locked"), ioTooManyOpenFiles, "Zu viele geöffnete Dateien"},
        {"other system error", src + native("/locked"), 5 + 1000, "E/A-Fehler 1005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs.failingDirectories = {{c.directory, c.code}};
        engine.state().statistics = {};
        // The rules that compare with the target look at the entries before
        // their attributes; their searches must tell the failure all the same.
        for (const uint8_t selection : {selAll, selNewer})
        for (const char* fileTypes : {"*.*;", "*.txt;*.dat;"}) {
            SCOPED_TRACE(fileTypes);
            SCOPED_TRACE(int{selection});
            ui.lines.clear();
            walk(fileTypes, 1, selection);
            const std::vector<std::string> unread = {" Quellverzeichnis: " + c.directory,
                                                     "   #### Verzeichnis konnte nicht gelesen werden (" + c.reason +
                                                         ") !!!"};
            // Said once per directory, however many searches it would have had.
            EXPECT_NE(std::search(ui.lines.begin(), ui.lines.end(), unread.begin(), unread.end()), ui.lines.end());
            EXPECT_EQ(std::count(ui.lines.begin(), ui.lines.end(), unread[1]), 1);
        }
        EXPECT_EQ(engine.state().statistics.failed, 4u);
    }
}

#if !defined(_WIN32)
// POSIX only: PATH_MAX and the limit of open file descriptors.
TEST_F(WalkTest, DirectoriesDeeperThanThePathLimitAreReported) {
    // Names of 200 bytes, deeper than PATH_MAX: the levels that the system
    // can still name are walked, the first one it cannot is reported.
    const std::string name(200, 'd');
    int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::size_t length = src.size();
    int levels = 0;
    while (length <= PATH_MAX + 200) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        length += 1 + name.size();
        ++levels;
    }
    const int file = ::openat(fd, "tief.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);

    walk("");
    ASSERT_GE(ui.lines.size(), 2u);
    EXPECT_EQ(ui.lines.back(), "   #### Verzeichnis konnte nicht gelesen werden (Ungültiger Dateiname) !!!");
    EXPECT_GT(ui.lines[ui.lines.size() - 2].size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(engine.state().statistics.failed, 1u);
    removeTree(src);
}

TEST_F(WalkTest, WalkWithoutAFileDescriptorLeftReportsTheDirectoryItCouldNotOpen) {
    std::string deep = src;
    for (int level = 0; level < 12; ++level) {
        deep += native("/d");
        makeDirectory(deep);
    }
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int open = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    walk("");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(ui.lines.size(), 2u);
    EXPECT_EQ(ui.lines[1], "   #### Verzeichnis konnte nicht gelesen werden (Zu viele geöffnete Dateien) !!!");
    EXPECT_EQ(engine.state().statistics.failed, 1u);
}

// POSIX only, for the entries only POSIX makes here: FIFOs, symbolic links
// and a directory without write permission.
TEST_F(WalkTest, LookAheadListsTheFilesTheWalkHandsOnInItsOrder) {
    // The copy ahead follows the walk by the walk's rules: a file it lists
    // that the walk passes over is copied for nothing, and one it misses, or
    // lists out of turn, is copied in turn; neither shows, so only the lists
    // themselves can tell. Both walk the same trees through the same file system.
    writeFile(src + native("/a.txt"), "a");
    writeFile(src + native("/b.dat"), "b");
    writeFile(src + native("/readme"), "r");
    writeFile(src + native("/.hidden.txt"), "h");
    ASSERT_EQ(::mkfifo((src + native("/fifo")).c_str(), 0644), 0);
    ASSERT_EQ(::symlink("a.txt", (src + native("/linkfile")).c_str()), 0);
    for (const char* dir : {"/sub", "/sub/deeper", "/.git", "/readonly"}) makeDirectory(src + native(dir));
    writeFile(src + native("/sub/c.txt"), "c");
    writeFile(src + native("/sub/deeper/d.txt"), "d");
    writeFile(src + native("/sub/deeper/e.dat"), "e");
    writeFile(src + native("/.git/g.txt"), "g");
    writeFile(src + native("/readonly/f.txt"), "f");
    ASSERT_EQ(::chmod((src + native("/readonly")).c_str(), 0555), 0);
    ASSERT_EQ(::symlink("sub", (src + native("/linkdir")).c_str()), 0);

    std::vector<TSearchRec> dotEntries;
    for (const char* name : {".", "..", ".git"}) {
        TSearchRec rec;
        rec.Name = name;
        rec.Attr = faDirectory;
        dotEntries.push_back(rec);
    }
    const std::string inside = src + native("/backup");
    const std::string loop = src + native("/loop");
    std::string deepest = src + native("/deep");
    const struct {
        const char* what;
        std::string fileTypes;
        uint8_t includeSubdirs;
        std::size_t handedOn;  // by the walk
        std::function<void()> arrange;  // and undone after the row
        std::function<void()> undo;
        std::string target;
        bool aheadStopsEarly = false;  // deeper than the look-ahead follows: its list ends early
    } rows[] = {
        {"every file with subdirectories", "", 1, 8, {}, {}, dst},
        {"without subdirectories", "*.*;", 0, 4, {}, {}, dst},
        {"two patterns", "*.txt;*.dat;", 1, 6, {}, {}, dst},
        {"a file that two patterns find", "*.txt;a*;", 1, 5, {}, {}, dst},
        {"text after the last \";\"", "*.txt;*.dat", 1, 4, {}, {}, dst},
        {"a pattern up to its NUL byte", std::string("*.dat\0x;*.txt;", 14), 1, 6, {}, {}, dst},
        {"empty patterns only", ";;", 1, 0, {}, {}, dst},
        {"source and target the same directory", "", 1, 0, {}, {}, src + native("/")},
        {"dot directories that the search lists", "", 1, 8, [&] { fs.extraDirectoriesOf[src] = dotEntries; },
         [&] { fs.extraDirectoriesOf.clear(); }, dst},
        {"a directory that cannot be listed", "", 1, 5,
         [&] { fs.failingDirectories[src + "/sub"] = ioAccessDenied; }, [&] { fs.failingDirectories.clear(); }, dst},
        {"a subdirectory marked archived", "", 1, 5, [&] { fs.directoryAttrOf["sub"] = faDirectory | faArchive; },
         [&] { fs.directoryAttrOf.clear(); }, dst},
        {"the target inside the source tree", "", 1, 8,
         [&] {
             makeDirectory(inside);
             writeFile(inside + native("/a.txt"), "earlier copy");
         },
         [&] { std::filesystem::remove_all(inside); }, inside},
        {"a directory that leads back into the walk", "", 1, 8,
         [&] {
             makeDirectory(loop);
             fs.resolve = [&](std::string path) {
                 while (path.starts_with(loop)) path = src + path.substr(loop.size());
                 return path;
             };
         },
         [&] {
             fs.resolve = [](const std::string& path) { return path; };
             std::filesystem::remove(loop);
         },
         dst},
        {"deeper than the look-ahead follows", "", 1, 9,
         [&] {
             makeDirectory(deepest);
             for (int level = 0; level < 70; ++level) makeDirectory(deepest += native("/d"));
             writeFile(deepest + native("/z.txt"), "z");
         },
         [&] { removeTree(src + native("/deep")); }, dst, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.arrange) row.arrange();
        std::filesystem::remove_all(dst);
        ui.lines.clear();
        engine.BackupDirectory(src, row.target, row.fileTypes, row.includeSubdirs, 1, 0, selAll);
        // Each file handed on, as "source -> target".
        std::vector<std::string> walked;
        for (std::size_t i = 0; i + 1 < ui.lines.size(); ++i) {
            if (!ui.lines[i].starts_with(kSourceLine)) continue;
            ASSERT_TRUE(ui.lines[i + 1].starts_with("  Zieldatei:  ")) << ui.lines[i + 1];
            walked.push_back(ui.lines[i].substr(kSourceLine.size()) + " -> " + ui.lines[i + 1].substr(14));
        }

        std::vector<std::string> ahead;
        LookAheadView view(fs);
        walkAhead(view,
                  JobRules{.SourceDir = src,
                           .TargetDir = row.target,
                           .FileTypes = row.fileTypes,
                           .IncludeSubdirs = row.includeSubdirs},
                  [&](const std::string& sourceDir, const std::string& targetDir, const TSearchRec& found) {
                      ahead.push_back(sourceDir + native("/") + found.Name + " -> " + targetDir + native("/") + found.Name);
                      return true;
                  },
                  [](int, const std::string&) { return true; });
        if (row.undo) row.undo();

        EXPECT_EQ(walked.size(), row.handedOn);
        if (!row.aheadStopsEarly) {
            EXPECT_EQ(ahead, walked);
        } else {
            ASSERT_LT(ahead.size(), walked.size());
            EXPECT_EQ(ahead, std::vector<std::string>(walked.begin(), walked.begin() + ahead.size()));
            EXPECT_EQ(walked[ahead.size()], deepest + native("/z.txt -> ") + dst + deepest.substr(src.size()) + native("/z.txt"));
        }
    }
}

#endif

}  // namespace
}  // namespace vu::test
