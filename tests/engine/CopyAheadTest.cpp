// The copy ahead of the walk: worker threads copy the next files into unnamed
// files, the walk commits them in its order. Whatever happens to a copy made
// ahead, the run must show and leave exactly what the run that copies every
// file in turn shows and leaves.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CopyAhead.h"
#include "platform/Errors.h"
#include "platform/Processors.h"
#include "support/EngineTestBed.h"

namespace vu::test {
namespace {

constexpr unsigned kWorkers = 4;
// Four threads copying, and one: the look-ahead's own, which copies each
// file as it finds it.
constexpr unsigned kWorkerCounts[] = {kWorkers, 1};
// 2020-06-15 12:00:00 UTC: the sources' time, well before any write of a test.
constexpr time_t kSomeTime = 1592222400;

// The copy ahead of the real file system, blind to every target: it copies
// each file the walk will hand on, whatever the commit then decides.
class BlindAhead final : public IAheadFileSystem {
public:
    explicit BlindAhead(IAheadFileSystem& real) : real_(real) {}
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        if (onSearch) onSearch(pathPattern);
        if (failingSearch && pathPattern.find(failingSearch) != std::string::npos) throw std::bad_alloc();
        return real_.findFirst(pathPattern, filter);
    }
    std::optional<FileIdentity> directoryIdentity(const std::string& path) override {
        return real_.directoryIdentity(path);
    }
    std::optional<FileStatus> fileTimeAndSize(const std::string& path) override {
        return seesTargets ? real_.fileTimeAndSize(path) : std::nullopt;
    }
    std::optional<ContentIdentity> contentIdentity(const std::string& path) override {
        if (onContentIdentity) onContentIdentity(path);
        return real_.contentIdentity(path);
    }
    std::unique_ptr<IInputFile> openForReading(const std::string& path, SourceHint hint) override {
        return real_.openForReading(path, hint);
    }
    std::unique_ptr<IAheadDirectory> openTargetDirectory(const std::string& root, const std::string& below) override {
        class Directory final : public IAheadDirectory {
        public:
            Directory(std::unique_ptr<IAheadDirectory> real, const BlindAhead& ahead)
                : real_(std::move(real)), ahead_(ahead) {}
            std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) override {
                return real_->createUnnamedFile(permissions);
            }
            std::optional<FreeSpace> availableSpace() override { return ahead_.available; }

        private:
            std::unique_ptr<IAheadDirectory> real_;
            const BlindAhead& ahead_;
        };
        std::unique_ptr<IAheadDirectory> real = real_.openTargetDirectory(root, below);
        if (!real) return nullptr;
        return std::make_unique<Directory>(std::move(real), *this);
    }
    std::optional<uint64_t> descriptorsLeft() override { return real_.descriptorsLeft(); }
    void removeStaleTemporaries(const std::string& root, const std::string& below) override {
        real_.removeStaleTemporaries(root, below);
    }
    std::unique_ptr<IAheadTargetDirectory> makeTargetDirectory(const std::string& root, const std::string& below,
                                                               std::vector<std::string>& made) override {
        class Directory final : public IAheadTargetDirectory {
        public:
            Directory(std::unique_ptr<IAheadTargetDirectory> real, const BlindAhead& ahead)
                : real_(std::move(real)), ahead_(ahead) {}
            std::unique_ptr<IOutputFile> createUnnamedFile(FilePermissions permissions) override {
                return real_->createUnnamedFile(permissions);
            }
            std::optional<FreeSpace> availableSpace() override { return ahead_.available; }
            std::unique_ptr<INamedAhead> nameIfAbsent(std::unique_ptr<IOutputFile>& file,
                                                      const std::string& name) override {
                return real_->nameIfAbsent(file, name);
            }

        private:
            std::unique_ptr<IAheadTargetDirectory> real_;
            const BlindAhead& ahead_;
        };
        std::unique_ptr<IAheadTargetDirectory> real = real_.makeTargetDirectory(root, below, made);
        if (!real) return nullptr;
        return std::make_unique<Directory>(std::move(real), *this);
    }
    void removeDirectoryIfEmpty(const std::string& root, const std::string& below) noexcept override {
        real_.removeDirectoryIfEmpty(root, below);
    }
    // The free space of the target's file system as the workers see it; unknown by default.
    std::optional<FreeSpace> available;
    // Looks at the target tree after all, as the look-ahead of the run does.
    bool seesTargets = false;
    // A search of a path with this text in it throws.
    const char* failingSearch = nullptr;
    // Runs before each status lookup of a source, from the worker's thread.
    std::function<void(const std::string&)> onContentIdentity;
    // Runs before each search of the look-ahead, from its thread.
    std::function<void(const std::string&)> onSearch;

private:
    IAheadFileSystem& real_;
};

// The real file system with that blind copy ahead, and a hook where the
// commit looks at a target directory (before the first file of each), where
// a test can let the workers get ahead.
class BlindAheadFileSystem final : public ForwardingFileSystem {
public:
    explicit BlindAheadFileSystem(IFileSystem& real) : ForwardingFileSystem(real), blind_(*real.copyAhead()) {}
    IAheadFileSystem* copyAhead() override { return &blind_; }
    BlindAhead& ahead() { return blind_; }
    std::unique_ptr<ITargetDirectory> openTargetDirectory(const std::string& root, const std::string& below,
                                                          bool create) override {
        if (onTargetDirectory) onTargetDirectory(root);
        return real_.openTargetDirectory(root, below, create);
    }
    std::function<void(const std::string&)> onTargetDirectory;

    // The commit's own searches, with a hook at each entry they list (its path).
    std::unique_ptr<IDirectorySearch> findFirst(const std::string& pathPattern, int filter) override {
        class Listing final : public IDirectorySearch {
        public:
            Listing(std::unique_ptr<IDirectorySearch> real, const BlindAheadFileSystem& fs, std::string directory)
                : real_(std::move(real)), fs_(fs), directory_(std::move(directory)) {}
            bool next(TSearchRec& rec) override {
                if (!real_->next(rec)) return false;
                if (fs_.onListed) fs_.onListed(directory_ + native("/") + rec.Name);
                return true;
            }
            int error() const override { return real_->error(); }

        private:
            std::unique_ptr<IDirectorySearch> real_;
            const BlindAheadFileSystem& fs_;
            std::string directory_;
        };
        std::unique_ptr<IDirectorySearch> search = real_.findFirst(pathPattern, filter);
        if (!search) return search;
        return std::make_unique<Listing>(std::move(search), *this, pathPattern.substr(0, pathPattern.rfind(kPathSeparator)));
    }
    std::function<void(const std::string&)> onListed;

private:
    BlindAhead blind_;
};

using Tree = std::map<std::string, std::string>;  // relative path -> content ("/" for a directory)

Tree treeOf(const std::string& root) {
    Tree tree;
    if (!std::filesystem::exists(root)) return tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        tree[relative] = entry.is_directory() ? "/" : readFile(entry.path().string());
    }
    return tree;
}

// Waits up to ten seconds for the workers to get as far as done says.
bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CopyAheadTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"", "/a", "/a/b", "/c"}) ASSERT_EQ(::mkdir((src + dir).c_str(), 0755), 0);
        for (const char* dir : {"", "/a", "/a/b", "/c"}) {
            for (int i = 0; i < kFilesPerDirectory; ++i) {
                const std::string path = src + dir + native("/f") + std::to_string(i) + ".txt";
                writeFile(path, "content of " + path);
                const timespec times[2] = {{kSomeTime, 0}, {kSomeTime, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
        }
        engine.state().BackupRunning = true;
    }
    // A copy made ahead and not taken is dropped with the walk: none is left open.
    void TearDown() override { EXPECT_EQ(fs.filesOpen.load(), 0) << "files left open at the end of the test"; }

    // One walk over the whole source into target; the lines with target
    // written as "T", so that runs into different targets compare.
    std::vector<std::string> walk(unsigned workers, const std::string& target, uint8_t replace = 1,
                                  uint8_t selection = selAll) {
        ui.lines.clear();
        engine.state().BackupRunning = true;
        engine.state().ReplaceAll = false;
        engine.state().statistics = {};
        engine.setCopyWorkers(workers);
        engine.BackupDirectory(src, target, "*.*;", 1, replace, 0, selection);
        std::vector<std::string> lines;
        for (std::string line : ui.lines) {
            if (const auto at = line.find(target); at != std::string::npos) line.replace(at, target.size(), "T");
            lines.push_back(line);
        }
        return lines;
    }

    // Holds the commit at its first look at a target directory until a worker has reached
    // step (by default the open) for every file; a commit waits for a copy in
    // progress, so then every file is copied ahead or has failed there.
    void letWorkersGetAhead(FsOp step = FsOp::WorkerOpen) {
        fileCount = treeOf(src).size() - 3;  // less the three subdirectories
        held = false;
        blind.onTargetDirectory = [this, step](const std::string&) {
            if (held) return;
            held = true;
            EXPECT_TRUE(waitFor([this, step] { return fs.count(step) >= static_cast<int>(fileCount); }));
        };
    }

    static constexpr int kFilesPerDirectory = 5;
    TempDir tmp;
    const std::unique_ptr<IPlatform> platform = makePlatform();
    IFileSystem& posix = platform->fileSystem();  // the host's, as the program has it
    BlindAheadFileSystem blind{posix};
    FaultyFileSystem fs{blind};
    FakeClock clock;
    ScriptedUserInterface ui;
    BackupEngine engine{fs, clock, ui, germanDateTimeFormat(), tmp.path()};
    const std::string src = tmp / "src";
    std::size_t fileCount = 0;
    bool held = false;
};

TEST_F(CopyAheadTest, CommitsInWalkOrderWithTheLinesOfTheRunInTurn) {
    const std::vector<std::string> inTurn = walk(0, tmp / "one");
    const RunStatistics inTurnStatistics = engine.state().statistics;
    EXPECT_EQ(fs.count(FsOp::WorkerOpen), 0);

    for (const unsigned workers : kWorkerCounts) {
        SCOPED_TRACE(workers);
        fs.clear();
        letWorkersGetAhead(FsOp::WorkerClose);
        const std::string two = tmp / ("two-" + std::to_string(workers));
        EXPECT_EQ(walk(workers, two), inTurn);
        EXPECT_EQ(engine.state().statistics.copied, inTurnStatistics.copied);
        EXPECT_EQ(engine.state().statistics.failed, 0u);
        EXPECT_EQ(treeOf(two), treeOf(src));
        // Every file was copied ahead and taken at its commit.
        EXPECT_EQ(fs.count(FsOp::Publish), static_cast<int>(fileCount));
        EXPECT_TRUE(clock.waits.empty());
    }
}

TEST_F(CopyAheadTest, CopiesTheirWorkersNameLeaveWhatTheRunInTurnLeaves) {
    // Where nothing stands under a copy's name, its worker names it before
    // its commit; whatever the commit then finds, the lines, the counts, the
    // questions, the waits and the tree are those of the run in turn. The
    // walk's order: the files of the target root, then a, a/b, c.
    const auto emptyRoot = [](const std::string& target) { ASSERT_EQ(::mkdir(target.c_str(), 0755), 0); };
    const struct {
        const char* what;
        std::function<void(const std::string&)> prepare;  // the target before the run
        uint8_t replace = 1;
        int cancelAt = 0;  // the pump at which the run is cancelled
        bool verify = false;
        FsOp aheadUntil = FsOp::Publish;  // the commit begins once every file did this ahead
    } rows[] = {
        {"new names below an existing target root", emptyRoot},
        {"new names, copies read back", emptyRoot, 1, 0, true},
        {"a fresh target root, made by the first commit", nullptr, 1, 0, false, FsOp::WorkerClose},
        {"names that stand already: asked, replaced",
         [&](const std::string& target) {
             for (const char* dir : {"", "/a", "/a/b", "/c"}) {
                 std::filesystem::create_directories(target + dir);
                 writeFile(target + dir + "/f2.txt", "old");
             }
         },
         0, 0, false, FsOp::WorkerClose},
        {"a directory where a file is expected",
         [&](const std::string& target) { std::filesystem::create_directories(target + "/a/f1.txt"); }, 1, 0,
         false, FsOp::WorkerClose},
        {"cancel after the first file", emptyRoot, 1, 1},
        {"cancel inside a directory made ahead", emptyRoot, 1, 7},
        {"cancel after the last file of the target root", emptyRoot, 1, kFilesPerDirectory},
        {"cancel after the last file of the walk", emptyRoot, 1, 4 * kFilesPerDirectory},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        engine.setVerify(row.verify);
        std::vector<std::string> lines[2];
        Tree trees[2];
        RunStatistics statistics[2];
        std::size_t questions[2] = {}, waits[2] = {};
        for (const unsigned workers : {0u, kWorkers, 1u}) {
            SCOPED_TRACE(workers);
            const bool ahead = workers != 0;
            fs.clear();
            ui.shownDialogs.clear();
            clock.waits.clear();
            ui.pumpCount = 0;
            ui.onPump = [&] {
                if (ui.pumpCount == row.cancelAt) engine.state().BackupRunning = false;
            };
            held = false;
            blind.onTargetDirectory = nullptr;
            if (ahead) letWorkersGetAhead(row.aheadUntil);
            const std::string target = tmp / ("named" + std::to_string(++round));
            if (row.prepare) row.prepare(target);
            const std::vector<std::string> got = walk(workers, target, row.replace);
            const Tree tree = treeOf(target);
            if (!ahead) {
                lines[0] = got;
                trees[0] = tree;
                statistics[0] = engine.state().statistics;
                questions[0] = ui.shownDialogs.size();
                waits[0] = clock.waits.size();
                continue;
            }
            EXPECT_EQ(got, lines[0]);
            EXPECT_EQ(tree, trees[0]);
            EXPECT_EQ(engine.state().statistics.copied, statistics[0].copied);
            EXPECT_EQ(engine.state().statistics.failed, statistics[0].failed);
            EXPECT_EQ(ui.shownDialogs.size(), questions[0]);
            EXPECT_EQ(clock.waits.size(), waits[0]);
            // Nothing but the copies under their names: no temporary, no
            // unnamed file left open.
            for (const auto& [name, content] : tree) EXPECT_EQ(name.find(".vutmp"), std::string::npos) << name;
            if (row.aheadUntil == FsOp::Publish) {
                // Named ahead, each of them, before its commit.
                EXPECT_EQ(fs.count(FsOp::Publish), static_cast<int>(fileCount));
                EXPECT_EQ(fs.count(FsOp::OpenForReading), 0);
            }
        }
    }
    engine.setVerify(false);
    ui.onPump = nullptr;
}

TEST_F(CopyAheadTest, RelativeDirectoriesResolveAgainstTheCurrentDirectory) {
    // The program's chooser sets the current directory; the threads ahead
    // never change it, and their paths mean what the walk's mean.
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    letWorkersGetAhead(FsOp::WorkerClose);
    const std::vector<std::string> lines = walk(kWorkers, "rel-dst");
    engine.BackupDirectory("src", "rel-two", "*.*;", 1, 1, 0, selAll);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(lines.size(), 3 * fileCount);
    EXPECT_EQ(treeOf(tmp / "rel-dst"), treeOf(src));
    EXPECT_EQ(treeOf(tmp / "rel-two"), treeOf(src));
    EXPECT_GT(fs.count(FsOp::Publish), 0);
}

TEST_F(CopyAheadTest, CancelWithFilesInFlightLeavesWhatTheRunInTurnLeaves) {
    for (const int cancelAt : {1, 3, 7}) {
        SCOPED_TRACE(cancelAt);
        fs.clear();
        held = false;
        blind.onTargetDirectory = nullptr;
        const auto cancel = [&] {
            if (ui.pumpCount == cancelAt) engine.state().BackupRunning = false;
        };
        ui.pumpCount = 0;
        ui.onPump = cancel;
        const std::string one = tmp / ("one" + std::to_string(cancelAt));
        const std::vector<std::string> inTurn = walk(0, one);

        for (const unsigned workers : kWorkerCounts) {
            SCOPED_TRACE(workers);
            fs.clear();
            ui.pumpCount = 0;
            letWorkersGetAhead(FsOp::WorkerClose);
            const std::string two = tmp / ("two" + std::to_string(cancelAt) + "-" + std::to_string(workers));
            EXPECT_EQ(walk(workers, two), inTurn);
            // The copies in flight at the cancel went without a name, and no
            // directory of a file not committed was made.
            EXPECT_EQ(treeOf(two), treeOf(one));
            EXPECT_EQ(fs.count(FsOp::Publish), cancelAt);
            EXPECT_EQ(fs.count(FsOp::WorkerClose), static_cast<int>(fileCount));
        }
    }
}

TEST_F(CopyAheadTest, DeclinedOrUnselectedFileLeavesNothing) {
    const struct {
        const char* what;
        uint8_t replace;
        uint8_t selection;
        time_t targetTime;
    } rows[] = {
        {"\"&Nein\" to every question", 0, selAll, kSomeTime},
        {"newer rule with newer targets", 1, selNewer, kSomeTime + 3600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = tmp / (std::string("dst-") + std::to_string(row.selection));
        std::filesystem::copy(src, target, std::filesystem::copy_options::recursive);
        for (const auto& [name, content] : treeOf(target)) {
            if (content == "/") continue;
            writeFile(target + native("/") + name, "old");
            const timespec times[2] = {{row.targetTime, 0}, {row.targetTime, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (target + native("/") + name).c_str(), times, 0), 0);
        }
        const Tree before = treeOf(target);
        fs.clear();
        held = false;
        letWorkersGetAhead(FsOp::WorkerClose);
        for (std::size_t i = 0; i < fileCount; ++i) ui.answer(DialogResult::No);

        EXPECT_TRUE(walk(kWorkers, target, row.replace, row.selection).empty());
        EXPECT_EQ(treeOf(target), before);
        EXPECT_EQ(fs.count(FsOp::WorkerClose), static_cast<int>(fileCount));
        EXPECT_EQ(fs.count(FsOp::Publish), 0);
    }
}

TEST_F(CopyAheadTest, SourceChangedAfterItsCopyAheadIsCopiedAsItStandsAtTheCommit) {
    const std::string changed = src + native("/c/f4.txt");  // the last file of the walk
    const struct {
        const char* what;
        std::function<void()> change;
        std::string content;
    } rows[] = {
        {"written longer", [&] { writeFile(changed, "written again, longer than before"); },
         "written again, longer than before"},
        {"written to the same length",
         [&] { writeFile(changed, std::string(readFile(changed).size(), 'x')); },
         std::string(("content of " + changed).size(), 'x')},
        {"replaced by another file",
         [&] {
             writeFile(changed + ".new", "another file");
             ASSERT_EQ(::rename((changed + ".new").c_str(), changed.c_str()), 0);
         },
         "another file"},
    };
    int round = 0;
    // Into a fresh target, whose root the first commit makes, the copies are
    // named by their commits; into an existing root, by their workers.
    for (const bool existingRoot : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (existingRoot ? ", named ahead" : ""));
            writeFile(changed, "content of " + changed);
            const timespec times[2] = {{kSomeTime, 0}, {kSomeTime, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
            fs.clear();
            held = false;
            letWorkersGetAhead(existingRoot ? FsOp::Publish : FsOp::WorkerClose);
            const auto wait = blind.onTargetDirectory;
            blind.onTargetDirectory = [&](const std::string& path) {
                const bool first = !held;
                wait(path);
                if (first) row.change();
            };
            const std::string target = tmp / ("dst" + std::to_string(++round));
            if (existingRoot) {
                ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
            }
            const std::vector<std::string> lines = walk(kWorkers, target);
            EXPECT_EQ(readFile(target + native("/c/f4.txt")), row.content);
            EXPECT_EQ(treeOf(target).size(), treeOf(src).size());
            EXPECT_EQ(lines.size(), 3 * fileCount);
            EXPECT_EQ(lines.back(), "    ...Quelldatei kopiert.");
            // All but the changed file were taken as copied ahead.
            EXPECT_EQ(fs.count(FsOp::OpenForReading), 1);
            EXPECT_EQ(fs.count(FsOp::Publish), static_cast<int>(fileCount) - (existingRoot ? 0 : 1));
        }
    }
}

TEST_F(CopyAheadTest, SourceChangedWhileTheOverwriteQuestionIsOpenIsCopiedAsItStandsAfterTheAnswer) {
    // The walk saw the source before the question; the answer may come much later.
    const std::string changed = src + native("/c/asked.txt");
    writeFile(changed, "as the walk saw it");
    const std::string target = tmp / "dst";
    std::filesystem::copy(src, target, std::filesystem::copy_options::recursive);
    fs.clear();
    letWorkersGetAhead(FsOp::WorkerClose);
    ui.onDialog = [&](const DialogCall& dialog) {
        if (dialog.subject == target + native("/c/asked.txt")) writeFile(changed, "written while the question was open");
    };
    for (std::size_t i = 0; i < fileCount; ++i) ui.answer(DialogResult::Yes);

    walk(kWorkers, target, 0);
    EXPECT_EQ(ui.shownDialogs.size(), fileCount);
    EXPECT_EQ(readFile(target + native("/c/asked.txt")), "written while the question was open");
    // Every other file was taken as copied ahead.
    EXPECT_EQ(fs.count(FsOp::Publish), static_cast<int>(fileCount) - 1);
    EXPECT_EQ(fs.count(FsOp::OpenForReading), 1);
}

TEST_F(CopyAheadTest, SourceWrittenWhileAWorkerHadItAfterTheWalkSawItIsCopiedAsItStandsAtTheCommit) {
    // The commit's search looks at the file while a worker still has it: what
    // the search saw matches the worker's look before its read, and only the
    // worker's look after it can tell that the copy is not what stands now.
    const std::string changed = src + native("/c/f4.txt");  // the last file of the walk
    std::atomic<int> looks{0};
    std::atomic<bool> listed{false};
    blind.ahead().onContentIdentity = [&](const std::string& path) {
        if (path != changed || ++looks != 2) return;
        // The worker has read the file; the commit's search is to see it first.
        EXPECT_TRUE(waitFor([&] { return listed.load(); }));
        writeFile(changed, std::string(readFile(changed).size(), 'x'));
    };
    blind.onListed = [&](const std::string& path) {
        if (path == changed) listed = true;
    };
    // The commit begins once the worker has begun the file.
    bool begun = false;
    blind.onTargetDirectory = [&](const std::string&) {
        if (begun) return;
        begun = true;
        EXPECT_TRUE(waitFor([&] { return looks.load() >= 1; }));
    };
    const std::string content = std::string(readFile(changed).size(), 'x');
    walk(kWorkers, tmp / "dst");
    EXPECT_TRUE(listed.load());
    EXPECT_EQ(readFile(tmp / "dst/c/f4.txt"), content);
    EXPECT_EQ(treeOf(tmp / "dst").size(), treeOf(src).size());
}

TEST(CopyAheadWorkers, FollowTheProcessorsTheProgramMayRunOn) {
    // Bound to some processors (taskset, a container's cpuset), the program
    // counts only those: threads beyond them would only take turns.
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    // Copying, the walk's own thread keeps a core to itself; reading copies
    // back, the threads mostly wait for their devices.
    const struct {
        std::size_t processors;
        unsigned workers;
        unsigned verifying;
    } rows[] = {{1, 0, 0}, {2, 2, 2}, {3, 2, 3}, {4, 3, 4}, {12, 11, 8}, {14, 12, 8}};
    for (const auto& row : rows) {
        if (row.processors > allowed.size()) continue;
        SCOPED_TRACE(row.processors);
        // In a thread of its own, whose binding goes with it.
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < row.processors; ++i) CPU_SET(allowed[i], &some);
            ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
            EXPECT_EQ(usableProcessors(), row.processors);
            EXPECT_EQ(defaultCopyWorkers(), row.workers);
            EXPECT_EQ(defaultCopyWorkers(true), row.verifying);
        }).join();
    }
}

TEST_F(CopyAheadTest, FaultOfAWorkerLeavesTheCopyToTheCommit) {
    const std::vector<std::string> inTurn = walk(0, tmp / "in-turn");
    int round = 0;
    for (const FsOp op : {FsOp::WorkerOpen, FsOp::WorkerRead, FsOp::WorkerCreate, FsOp::WorkerWrite,
                          FsOp::WorkerClose, FsOp::Publish}) {
        for (const auto& [sticky, workers] : {std::pair{false, kWorkers}, std::pair{true, kWorkers},
                                             std::pair{false, 1u}, std::pair{true, 1u}}) {
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << (sticky ? " every time" : " once")
                                            << ", " << workers << " copying");
            fs.clear();
            fs.failAt(op, 1, ioAccessDenied, sticky);
            letWorkersGetAhead();
            const std::string target = tmp / ("dst" + std::to_string(++round));
            EXPECT_EQ(walk(workers, target), inTurn);
            EXPECT_EQ(treeOf(target), treeOf(src));
            EXPECT_GE(fs.count(op), 1);
            EXPECT_TRUE(ui.shownDialogs.empty());
            EXPECT_TRUE(clock.waits.empty());
        }
    }
}

TEST_F(CopyAheadTest, NearlyFullTargetIsLeftToTheCopiesInTurn) {
    // Copies held ahead would take space that the run in turn still has.
    const std::vector<std::string> inTurn = walk(0, tmp / "in-turn");
    constexpr uint64_t kPlenty = uint64_t{1} << 40;
    const struct {
        const char* what;
        IAheadFileSystem::FreeSpace available;
    } rows[] = {{"one MiB left", {1 << 20, kPlenty}}, {"ten inodes left", {kPlenty, 10}}};
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs.clear();
        blind.ahead().available = row.available;
        // Time for the workers to start on every file, which they must not.
        held = false;
        blind.onTargetDirectory = [this](const std::string&) {
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held = true;
        };
        const std::string target = tmp / ("nearly-full" + std::to_string(++round));
        EXPECT_EQ(walk(kWorkers, target), inTurn);
        EXPECT_EQ(treeOf(target), treeOf(src));
        EXPECT_EQ(fs.count(FsOp::WorkerOpen), 0);
        EXPECT_EQ(fs.count(FsOp::Publish), 0);
    }
}

TEST_F(CopyAheadTest, CopyInTurnThatFindsTheTargetFullIsTriedAgainWithoutTheCopiesAhead) {
    const std::vector<std::string> inTurn = walk(0, tmp / "in-turn");
    // The first file's copy ahead cannot take its name, so its commit copies
    // it in turn, and that copy finds the file system full while the copies
    // ahead of the other files hold their space.
    fs.clear();
    fs.failAt(FsOp::Publish, 1, ioAccessDenied);
    fs.failAt(FsOp::Write, 1, ioDiskFull);
    letWorkersGetAhead(FsOp::WorkerClose);
    const std::string target = tmp / "full";
    EXPECT_EQ(walk(kWorkers, target), inTurn);
    EXPECT_EQ(treeOf(target), treeOf(src));
    EXPECT_TRUE(ui.shownDialogs.empty());
    EXPECT_TRUE(clock.waits.empty());
    EXPECT_EQ(engine.state().statistics.failed, 0u);
    // The copies ahead went, and the rest of the job was copied in turn.
    EXPECT_EQ(fs.count(FsOp::Publish), 1);
    EXPECT_EQ(fs.count(FsOp::CreateForWriting), static_cast<int>(fileCount) + 1);
}

TEST_F(CopyAheadTest, FileLargerThanTheWindowIsLeftToItsCommitAndTheFilesAfterItAreCopiedAhead) {
    // More than the whole window holds: the look-ahead passes it to its
    // commit and goes on, rather than wait for room that never comes.
    const std::string big = src + native("/a/big.dat");
    constexpr off_t kBeyondTheWindow = (off_t{256} << 20) + 1;
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kBeyondTheWindow), 0);  // a hole: nothing to read
        ::close(fd);
    }
    // Those of a/b at least come after it in walk order.
    const int others = 4 * kFilesPerDirectory;
    blind.onTargetDirectory = [&](const std::string&) {
        if (held) return;
        held = true;
        EXPECT_TRUE(waitFor([&] { return fs.count(FsOp::WorkerClose) >= others; }));
    };
    const std::string target = tmp / "dst";
    walk(kWorkers, target);
    EXPECT_EQ(engine.state().statistics.copied, static_cast<unsigned>(others) + 1);
    EXPECT_EQ(fs.count(FsOp::WorkerOpen), others);
    EXPECT_EQ(fs.count(FsOp::Publish), others);
    // The large one alone is copied in its turn.
    EXPECT_EQ(fs.count(FsOp::OpenForReading), 1);
    EXPECT_EQ(std::filesystem::file_size(target + native("/a/big.dat")), static_cast<std::uintmax_t>(kBeyondTheWindow));
}

TEST_F(CopyAheadTest, LargeFileCopiedAheadInPartsIsItsSourceByteForByteHolesIncluded) {
    // A large file made ahead goes to its device a part at a time while it
    // is copied; the copy it commits is the source, its holes still holes,
    // as one made in turn.
    constexpr off_t kMiB = off_t{1} << 20;
    constexpr off_t kSparseSize = 100 * kMiB;
    // 1 MiB and 3 bytes at each, across the borders of parts; the rest a hole.
    const std::vector<off_t> sparseData = {31 * kMiB + 512 * 1024, 64 * kMiB - 3, kSparseSize - kMiB - 3};
    std::string dense(static_cast<std::size_t>(70 * kMiB + 5), '\0');
    for (std::size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    writeFile(src + native("/a/dense.bin"), dense);
    {
        const int fd = ::open((src + native("/a/sparse.bin")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSparseSize), 0);
        for (const off_t at : sparseData)
            ASSERT_EQ(::pwrite(fd, dense.data(), static_cast<std::size_t>(kMiB + 3), at), kMiB + 3);
        ::close(fd);
    }
    for (const unsigned workers : {0u, kWorkers}) {
        SCOPED_TRACE(workers);
        fs.clear();
        const std::string target = tmp / ("dst" + std::to_string(workers));
        if (workers > 0) letWorkersGetAhead(FsOp::WorkerClose);
        walk(workers, target);
        blind.onTargetDirectory = nullptr;
        EXPECT_EQ(engine.state().statistics.failed, 0u);
        EXPECT_TRUE(treeOf(target) == treeOf(src));
        if (workers > 0) {
            EXPECT_EQ(fs.count(FsOp::OpenForReading), 0) << "a file was copied in its turn";
        }
        struct stat source {}, copy {};
        ASSERT_EQ(::stat((src + native("/a/sparse.bin")).c_str(), &source), 0);
        ASSERT_EQ(::stat((target + native("/a/sparse.bin")).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_size, source.st_size);
        EXPECT_LE(copy.st_blocks, source.st_blocks + 8 * static_cast<blkcnt_t>(sparseData.size()));
    }
}

TEST_F(CopyAheadTest, SymbolicLinkBelowTheTargetRootIsNotWrittenThroughAhead) {
    // The commit refuses a target directory that is a link; the files behind
    // it are not copied ahead into the directory it leads to either.
    const std::string elsewhere = tmp / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    const auto targetWithLink = [&](const std::string& name) {
        const std::string target = tmp / name;
        EXPECT_EQ(::mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(::symlink(elsewhere.c_str(), (target + native("/a")).c_str()), 0);
        return target;
    };
    const std::vector<std::string> inTurn = walk(0, targetWithLink("in-turn"));
    blind.ahead().seesTargets = true;
    const int behindLink = 2 * kFilesPerDirectory;  // those of a and a/b
    fileCount = treeOf(src).size() - 3;
    blind.onTargetDirectory = [&](const std::string&) {
        if (held) return;
        held = true;
        EXPECT_TRUE(waitFor([&] { return fs.count(FsOp::WorkerClose) >= static_cast<int>(fileCount) - behindLink; }));
    };
    EXPECT_EQ(walk(kWorkers, targetWithLink("ahead")), inTurn);
    EXPECT_EQ(fs.count(FsOp::WorkerOpen), static_cast<int>(fileCount) - behindLink);
    EXPECT_TRUE(treeOf(elsewhere).empty());
}

TEST_F(CopyAheadTest, LookAheadThatFailsLeavesTheRestOfTheJobToTheCopiesInTurn) {
    const std::vector<std::string> inTurn = walk(0, tmp / "in-turn");
    for (const char* where : {"/src/*", "/b/"}) {
        SCOPED_TRACE(where);
        fs.clear();
        blind.ahead().failingSearch = where;
        const std::string target = tmp / ("dst" + std::string(where[1] == 's' ? "1" : "2"));
        EXPECT_EQ(walk(kWorkers, target), inTurn);
        EXPECT_EQ(treeOf(target), treeOf(src));
    }
}

// The files the process holds open whose paths begin with prefix.
std::vector<std::string> openFilesUnder(const std::string& prefix) {
    std::vector<std::string> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string path(target, static_cast<std::size_t>(n));
        if (path.starts_with(prefix)) found.push_back(path);
    }
    ::closedir(dir);
    return found;
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1;  // less the listing's own
}

// Lowers the soft limit of open files while it lives.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t files) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit limit = saved_;
        limit.rlim_cur = files;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
    struct rlimit saved_ {};
};

TEST_F(CopyAheadTest, TargetDirectorySwappedForALinkIsNotWrittenThroughAhead) {
    // The look-ahead finds the target directory in place; before the worker
    // makes its unnamed file there, it is swapped for a link to a directory
    // elsewhere. The copy's data never goes there: the worker writes into the
    // directory the look-ahead found, reached from the target root.
    const std::string source = tmp / "swap-src", target = tmp / "swap-dst", elsewhere = tmp / "elsewhere";
    for (const std::string& dir : {source, source + native("/sub"), target, target + native("/sub"), elsewhere})
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    writeFile(source + native("/sub/f.txt"), std::string(100000, 'd'));
    std::atomic<int> looks{0};
    std::vector<std::string> heldElsewhere;
    blind.ahead().onContentIdentity = [&](const std::string& path) {
        if (path != source + native("/sub/f.txt")) return;
        if (++looks == 1) {
            EXPECT_EQ(::rename((target + native("/sub")).c_str(), (target + native("/sub.old")).c_str()), 0);
            EXPECT_EQ(::symlink(elsewhere.c_str(), (target + native("/sub")).c_str()), 0);
        } else {
            // The copy is complete and still open in the worker.
            heldElsewhere = openFilesUnder(elsewhere);
        }
    };
    bool begun = false;
    blind.onTargetDirectory = [&](const std::string&) {
        if (begun) return;
        begun = true;
        EXPECT_TRUE(waitFor([&] { return looks.load() >= 2; }));
    };
    engine.setCopyWorkers(kWorkers);
    engine.BackupDirectory(source, target, "*.*;", 1, 1, 0, selAll);
    EXPECT_EQ(looks.load(), 2);
    EXPECT_TRUE(heldElsewhere.empty()) << heldElsewhere.front();
    EXPECT_TRUE(treeOf(elsewhere).empty());
    EXPECT_EQ(ui.lines, (std::vector<std::string>{"  Quelldatei: " + source + native("/sub/f.txt"),
                                                  "   #### Zielverzeichnis konnte nicht angelegt werden !!!"}));
}

TEST_F(CopyAheadTest, LowLimitOfOpenFilesCopiesWhatTheRunInTurnCopies) {
    // A tree 40 levels deep with three files on each: the walk keeps a search
    // open per level, and the copy ahead must leave it the descriptors it
    // needs, whatever it would hold itself.
    std::string dir = src + native("/deep");
    for (int level = 0; level < 40; ++level) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        for (int i = 0; i < 3; ++i) writeFile(dir + native("/g") + std::to_string(i), "level " + std::to_string(level));
        dir += "/d";
    }
    for (const rlim_t spare : {rlim_t{56}, rlim_t{64}, rlim_t{96}}) {
        SCOPED_TRACE(spare);
        fs.clear();
        std::vector<std::string> inTurn, ahead;
        const std::string one = tmp / ("one" + std::to_string(spare)), two = tmp / ("two" + std::to_string(spare));
        {
            const OpenFileLimit limit(openDescriptorCount() + spare);
            inTurn = walk(0, one);
            ahead = walk(kWorkers, two);
        }
        EXPECT_EQ(treeOf(one), treeOf(src));
        EXPECT_EQ(ahead, inTurn);
        EXPECT_EQ(treeOf(two), treeOf(src));
        EXPECT_EQ(engine.state().statistics.failed, 0u);
    }
}

TEST_F(CopyAheadTest, TargetPathTooLongForTheSystemFailsAsInTurn) {
    // The target directory's path still fits, the file's path does not; the
    // source's path fits, as its root is shorter.
    const std::string source = tmp / "s", target = tmp / std::string(200, 'T');
    std::string below;
    for (int level = 0; level < 15; ++level) below += "/" + std::string(250, static_cast<char>('a' + level));
    std::filesystem::create_directories(source + below);
    const std::string name = std::string(150, 'n') + ".txt";
    ASSERT_LT((source + below + native("/") + name).size(), std::size_t{PATH_MAX});
    ASSERT_LT((target + below).size(), std::size_t{PATH_MAX});
    ASSERT_GE((target + below + native("/") + name).size(), std::size_t{PATH_MAX});
    writeFile(source + below + native("/") + name, "data");
    std::vector<std::string> lines[2];
    for (const unsigned workers : {0u, kWorkers}) {
        SCOPED_TRACE(workers);
        std::filesystem::remove_all(target);
        ui.lines.clear();
        engine.setCopyWorkers(workers);
        engine.BackupDirectory(source, target, "*.*;", 1, 1, 0, selAll);
        lines[workers != 0] = ui.lines;
        EXPECT_EQ(ui.lines.back(), "    ### Zugriff auf die Zieldatei nicht möglich! Operation übersprungen.");
        // Looked up beside the directory: by its path the system refuses it.
        const int dir = ::open((target + below).c_str(), O_PATH | O_DIRECTORY);
        struct stat st {};
        EXPECT_NE(::fstatat(dir, name.c_str(), &st, 0), 0);
        ::close(dir);
    }
    EXPECT_EQ(lines[1], lines[0]);
}

// A file system of its own with few inodes, mounted below the test's
// directory while it lives; needs root.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& at, unsigned inodes) : at_(at) {
        ::mkdir(at.c_str(), 0755);
        const std::string options = "size=16m,nr_inodes=" + std::to_string(inodes);
        mounted_ = ::mount("vu-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string at_;
    bool mounted_ = false;
};

TEST_F(CopyAheadTest, TargetThatRunsOutOfInodesWhileCopiesAreHeldFailsAsInTurn) {
    // Copies held ahead take inodes of the target's file system before their
    // turn: the commit of an earlier file must still find what the run in
    // turn finds there. The blind look-ahead does not know the free inodes.
    std::vector<std::string> lines[2];
    Tree trees[2];
    for (const unsigned workers : {0u, kWorkers}) {
        SCOPED_TRACE(workers);
        const std::string mount = tmp / ("small" + std::to_string(workers));
        const SmallFileSystem small(mount, 16);
        if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        fs.clear();
        if (workers > 0) letWorkersGetAhead();
        lines[workers != 0] = walk(workers, mount + native("/t"));
        trees[workers != 0] = treeOf(mount + native("/t"));
        // Fewer inodes than the tree needs: some fail.
        EXPECT_GT(engine.state().statistics.failed, 0u);
        EXPECT_GT(engine.state().statistics.copied, 0u);
    }
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(trees[1], trees[0]);
}

TEST_F(CopyAheadTest, StaleTemporariesGoWhereverTheLookAheadIs) {
    // The look-ahead removes what killed runs left in the target directories
    // it comes to, off the walk's thread; what it has not come to when the
    // walk passes, or never comes to, the walk removes.
    const std::vector<std::string> dirs = {"", "/a", "/a/b", "/c"};
    const auto targetWithStaleTemporaries = [&](const std::string& name) {
        const std::string target = tmp / name;
        for (const std::string& dir : dirs) {
            std::filesystem::create_directories(target + dir);
            writeFile(target + dir + native("/.~old.vutmp"), "left by a killed run");
        }
        return target;
    };
    const auto temporariesLeft = [&](const std::string& target) {
        int left = 0;
        for (const std::string& dir : dirs) left += pathExists(target + dir + native("/.~old.vutmp"));
        return left;
    };
    std::atomic<bool> walked{false};
    const struct {
        const char* what;
        std::function<void(const std::string&)> onSearch;
        const char* failingSearch;
    } rows[] = {
        {"ahead of the walk", nullptr, nullptr},
        {"behind the walk until its end",
         [&](const std::string&) { EXPECT_TRUE(waitFor([&] { return walked.load(); })); }, nullptr},
        {"ended at its first search", nullptr, "/src/*"},
    };
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs.clear();
        walked = false;
        blind.ahead().onSearch = row.onSearch;
        blind.ahead().failingSearch = row.failingSearch;
        ui.pumpCount = 0;
        ui.onPump = [&] {
            if (ui.pumpCount == static_cast<int>(treeOf(src).size()) - 3) walked = true;
        };
        const std::string target = targetWithStaleTemporaries("dst" + std::to_string(++round));
        walk(kWorkers, target);
        walked = true;
        EXPECT_EQ(temporariesLeft(target), 0);
        EXPECT_EQ(treeOf(target), treeOf(src));
    }
    blind.ahead().onSearch = nullptr;
    ui.onPump = nullptr;
}


TEST_F(CopyAheadTest, TargetsLookedUpAheadOnlyPassFilesOverTillTheRunAsksOrCopies) {
    // With the newer rule the targets of a directory are looked up off the
    // walk's thread, ahead of it. Such a status only passes a file over:
    // once the run asks about a file, every later target of the directory is
    // looked at as it stands then, as the run in turn does. Here the answer
    // to the first question is "&Nein", so nothing is written, and while it
    // is open every other target turns older than its source.
    for (int i = 0; i < 200; ++i) {
        const std::string path = src + "/n" + std::to_string(i) + ".txt";
        writeFile(path, "unchanged");
        const timespec times[2] = {{kSomeTime, 0}, {kSomeTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // The first file of the walk in the source directory is the one asked about.
    TSearchRec first;
    ASSERT_TRUE(posix.findFirst(src + "/*.*", kFilterFiles)->next(first));
    const auto setTime = [](const std::string& path, time_t t) {
        const timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    };
    std::vector<std::vector<std::string>> lines;
    for (const unsigned workers : {0u, kWorkers}) {
        SCOPED_TRACE(workers);
        const std::string target = tmp / ("dst" + std::to_string(workers));
        walk(workers, target);
        // Every target newer than its source, the first one older.
        for (const auto& [name, content] : treeOf(target))
            if (content != "/") setTime(target + "/" + name, kSomeTime + 3600);
        setTime(target + "/" + first.Name, kSomeTime - 3600);
        ui.onDialog = [&](const DialogCall&) {
            // Time for the look-ahead to have come to every name.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const auto& entry : std::filesystem::directory_iterator(target))
                if (entry.is_regular_file()) setTime(entry.path().string(), kSomeTime - 3600);
            ui.onDialog = nullptr;
        };
        ui.answers.clear();
        ui.answer(DialogResult::No);
        ui.answer(DialogResult::YesToAll);
        lines.push_back(walk(workers, target, 0, selNewer));
        ui.onDialog = nullptr;
        // Every file of the directory but the first is copied; those below stay.
        EXPECT_EQ(engine.state().statistics.copied, 200u + kFilesPerDirectory - 1);
        EXPECT_EQ(engine.state().statistics.skipped, 1u);
    }
    EXPECT_EQ(lines[1], lines[0]);
}

TEST_F(CopyAheadTest, RunWithNothingToCopyLeavesTheLookAheadWaitingAndStillFindsAChangedFile) {
    // More files in a row with nothing to copy than the look-ahead goes on
    // for, before every other file: it waits there, reads no more of the
    // tree, and the walk removes the stale temporaries it finds. A file
    // changed since the copy is still found, with the lines of the run in turn.
    for (int i = 0; i < 300; ++i) {
        const std::string path = src + native("/n") + std::to_string(i) + ".txt";
        writeFile(path, "unchanged");
        const timespec times[2] = {{kSomeTime, 0}, {kSomeTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    blind.ahead().seesTargets = true;
    std::atomic<int> searches{0};
    blind.ahead().onSearch = [&](const std::string&) { ++searches; };
    const std::string changed = src + native("/c/f3.txt");
    const struct {
        const char* what;
        bool change;
    } rows[] = {{"nothing changed", false}, {"one file changed", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::vector<std::string>> lines;
        for (const unsigned workers : {0u, kWorkers}) {
            const std::string target = tmp / ("dst" + std::to_string(workers) + (row.change ? "c" : ""));
            walk(workers, target, 1, selNewer);
            ASSERT_EQ(treeOf(target), treeOf(src));
            writeFile(target + native("/c/.~old.vutmp"), "left by a killed run");
            if (row.change) {
                writeFile(changed, "changed since the copy");
                // Newer than the copy, which has the time it was written.
                const time_t later = ::time(nullptr) + 86400;
                const timespec times[2] = {{later, 0}, {later, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
            }
            searches = 0;
            lines.push_back(walk(workers, target, 1, selNewer));
            EXPECT_EQ(engine.state().statistics.copied, row.change ? 1u : 0u);
            EXPECT_EQ(engine.state().statistics.failed, 0u);
            EXPECT_EQ(treeOf(target), treeOf(src));
            EXPECT_FALSE(pathExists(target + native("/c/.~old.vutmp")));
            // The look-ahead searched the first directory's files, no more
            // (none, where it began only after the walk had ended).
            if (workers > 0 && !row.change) {
                EXPECT_LE(searches.load(), 1);
            }
            if (row.change) {
                writeFile(changed, "content of " + changed);
                const timespec times[2] = {{kSomeTime, 0}, {kSomeTime, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
            }
        }
        EXPECT_EQ(lines[1], lines[0]);
    }
    blind.ahead().onSearch = nullptr;
}

}  // namespace
}  // namespace vu::test
