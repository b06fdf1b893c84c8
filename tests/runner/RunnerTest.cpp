// The headless runner as a real process: its data files, its exit codes, its
// answers to the overwrite question and its cancel by a signal.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/BackupJob.h"
#include "catalogue/Catalogue.h"
#include "catalogue/ProgramSettings.h"
#include "engine/BackupEngine.h"
#include "runner/ConsoleUserInterface.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestJobs.h"

namespace vu::test {
namespace {

const std::string kRunner = buildProgram(VU_BINARY_DIR, "vu-dadavizav-run");
// What the system says of a directory that is not there: Windows names the
// path that was not found.
#if defined(_WIN32)
constexpr const char* kMissingDirectoryReason = "Ungültiger Dateiname";
#else
constexpr const char* kMissingDirectoryReason = "Datei nicht gefunden";
#endif
constexpr const char* kClosingLine = " ***** Kopiervorgang beendet *****";
constexpr const char* kCancelLine = "!!!!! ABBRUCH durch den Bediener !!!!!!";

// The runner started with its standard output and error on pipes.
class RunnerProcess : public ChildProcess {
public:
    // With oneStream, standard error goes into the pipe of standard output,
    // as where both are sent to one log.
    // With user, the runner runs as that user and group, without supplementary
    // groups; program is the runner's executable.
    // journalStream, when given, is JOURNAL_STREAM's value; "PIPE" stands
    // for the device and inode of the pipe of standard output.
    RunnerProcess(const std::vector<std::string>& args, const std::string& cwd, bool oneStream = false,
                  std::optional<std::pair<unsigned, unsigned>> user = std::nullopt,
                  const std::string& program = kRunner, std::optional<std::string> journalStream = std::nullopt)
        : ChildProcess(program, args, cwd, Options{oneStream, user, std::move(journalStream)}) {}
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

constexpr const char* kSummaryStart = "Dateien: ";

// Takes the summary line off the end of a run's standard error; empty when
// there is none.
std::string takeSummary(std::string& err) {
    const std::size_t start = err.empty() ? std::string::npos : err.rfind('\n', err.size() - 2);
    const std::size_t lineStart = start == std::string::npos ? 0 : start + 1;
    if (err.compare(lineStart, std::strlen(kSummaryStart), kSummaryStart) != 0) return {};
    std::string summary = err.substr(lineStart, err.size() - lineStart - 1);
    err.erase(lineStart);
    return summary;
}

// The report lines of a run's standard output between its "*Start: " and
// "*Ende:  " lines, which must be there.
std::vector<std::string> reportLines(const std::string& out) {
    std::vector<std::string> lines = splitLines(out);
    EXPECT_GE(lines.size(), 2u) << out;
    if (lines.size() < 2) return lines;
    EXPECT_TRUE(lines.front().starts_with("*Start: ")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with("*Ende:  ")) << lines.back();
    return {lines.begin() + 1, lines.end() - 1};
}

class RunnerTest : public testing::Test {
public:  // the set-up steps of a table row reach the paths
    void SetUp() override {
        makeDirectory(data);
        makeDirectory(src);
        writeFile(src + native("/a.txt"), "neu");
        job = makeTestJob("Tagesarbeit", src, dst);
    }

    // The two data files as the program stores them.
    void writeDataFiles(bool writeProtocol) {
        TProgramSettings settings;
        std::memset(&settings, 0, sizeof settings);
        settings.WriteProtocol = writeProtocol ? 1 : 0;
        settings.ReplaceProtocol = 1;
        settings.setWarnSizeKB(500);
        writeFile(settingsFile, std::string(reinterpret_cast<const char*>(&settings), sizeof settings));
        writeFile(jobFile, std::string(reinterpret_cast<const char*>(&job), sizeof job));
    }

    // text with "DATA" standing for the data directory and "SRC" for the source.
    std::string withDataDir(std::string text) const {
        text = native(text);
        if (const auto pos = text.find("DATA"); pos != std::string::npos) text.replace(pos, 4, data);
        if (const auto pos = text.find("SRC"); pos != std::string::npos) text.replace(pos, 3, src);
        return text;
    }

#if !defined(_WIN32)
    void replaceByFifo(const std::string& path) {
        ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    }
#endif

    // Runs the runner; err is its standard error without the summary line,
    // which is in summary.
    int run(const std::vector<std::string>& args, const std::string& cwd = {}) {
        RunnerProcess process(args, cwd);
        const int code = process.finish();
        out = process.out;
        err = process.err;
        summary = takeSummary(err);
        return code;
    }

    TempDir tmp;
    const std::string data = tmp / "data";
    const std::string src = tmp / "src";
    const std::string dst = tmp / "dst";
    const std::string jobFile = data + native("/") + kJobFileName;
    const std::string settingsFile = data + native("/") + kSettingsFileName;
    const std::string protocolFile = data + native("/") + kProtocolFileName;
    TBackupJob job;
    std::string out, err, summary;
};

TEST_F(RunnerTest, ExitCodeTellsHowTheRunWent) {
    const struct {
        const char* what;
        std::function<void(RunnerTest&)> setUp;
        std::vector<std::string> args;
        bool inDataDir;  // started with the data directory as its current directory
        int code;
        std::string errorText;  // a part of standard error; empty: nothing there
    } cases[] = {
        {"every file copied", [](RunnerTest&) {}, {"--data-dir", "DATA"}, false, 0, ""},
        {"data directory with a trailing separator", [](RunnerTest&) {}, {"--data-dir", "DATA/"}, false, 0, ""},
        {"data directory given by the current directory", [](RunnerTest&) {}, {}, true, 0, ""},
        {"target directory cannot be made", [](RunnerTest& t) { writeFile(t.dst, "a file"); },
         {"--data-dir", "DATA"}, false, 1, ""},
        {"job file missing", [](RunnerTest& t) { std::remove(t.jobFile.c_str()); }, {"--data-dir", "DATA"}, false, 2,
         "Jobdatei nicht gefunden: DATA/VU_Dadavizavsfile.dat"},
        {"settings file missing", [](RunnerTest& t) { std::remove(t.settingsFile.c_str()); }, {"--data-dir", "DATA/"},
         false, 2, "Einstellungsdatei nicht gefunden: DATA/VU_Dadavizavsprotokoll.dat"},
        {"job file is a directory",
         [](RunnerTest& t) {
             std::remove(t.jobFile.c_str());
             makeDirectory(t.jobFile);
         },
         {"--data-dir", "DATA"}, false, 2, "Jobdatei nicht gefunden: "},
        {"data directory mistyped", [](RunnerTest&) {}, {"--data-dir", "DATA-typo"}, false, 2,
         "nicht gefunden: DATA-typo/"},
        {"protocol cannot be written", [](RunnerTest& t) { makeDirectory(t.protocolFile); }, {"--data-dir", "DATA"},
         false, 2, "Dateizugriff verweigert."},
#if !defined(_WIN32)
        // No regular file: refused at once, never waited on.
        {"job file is a FIFO", [](RunnerTest& t) { t.replaceByFifo(t.jobFile); }, {"--data-dir", "DATA"}, false, 2,
         "Dateizugriff verweigert."},
        {"settings file is a FIFO", [](RunnerTest& t) { t.replaceByFifo(t.settingsFile); }, {"--data-dir", "DATA"},
         false, 2, "Dateizugriff verweigert."},
        {"protocol is a FIFO", [](RunnerTest& t) { t.replaceByFifo(t.protocolFile); }, {"--data-dir", "DATA"}, false,
         2, "Dateizugriff verweigert."},
#endif
        {"source directory missing", [](RunnerTest& t) { std::filesystem::remove_all(t.src); },
         {"--data-dir", "DATA"}, false, 1,
         std::string("Nicht gesichert, Verzeichnis nicht lesbar: SRC (") + kMissingDirectoryReason + ")\n"},
        {"unknown option", [](RunnerTest&) {}, {"--data-dir", "DATA", "--fast"}, false, 2,
         "unbekannte Option: --fast"},
        {"directory missing after --data-dir", [](RunnerTest&) {}, {"--data-dir"}, false, 2, "--data-dir"},
        {"four threads copying ahead", [](RunnerTest&) {}, {"--data-dir", "DATA", "--jobs", "4"}, false, 0, ""},
        {"no thread copying ahead", [](RunnerTest&) {}, {"--jobs=0", "--data-dir", "DATA"}, false, 0, ""},
        {"every copy read back and compared", [](RunnerTest&) {}, {"--data-dir", "DATA", "--verify"}, false, 0, ""},
        {"every copy read back, copied in turn", [](RunnerTest&) {}, {"--verify", "--jobs=0", "--data-dir", "DATA"},
         false, 0, ""},
        {"thread count not a number", [](RunnerTest&) {}, {"--data-dir", "DATA", "--jobs", "viele"}, false, 2,
         "--jobs verlangt eine Zahl von 0 bis 64"},
        {"thread count too large", [](RunnerTest&) {}, {"--data-dir", "DATA", "--jobs=65"}, false, 2,
         "--jobs verlangt eine Zahl von 0 bis 64"},
        {"thread count missing", [](RunnerTest&) {}, {"--data-dir", "DATA", "--jobs"}, false, 2, "--jobs verlangt"},
        {"thread count with leading zeros", [](RunnerTest&) {}, {"--data-dir", "DATA", "--jobs=0064"}, false, 0, ""},
        {"thread count beyond every integer", [](RunnerTest&) {}, {"--data-dir", "DATA", "--jobs", "99999999999999999999"},
         false, 2, "--jobs verlangt eine Zahl von 0 bis 64"},
        // The command line as getopt_long reads it.
        {"option names shortened", [](RunnerTest&) {}, {"--data=DATA", "--rep", "--j", "2"}, false, 0, ""},
        {"the options ended by --", [](RunnerTest&) {}, {"--data-dir", "DATA", "--"}, false, 0, ""},
        {"an option after --", [](RunnerTest&) {}, {"--", "--data-dir", "DATA"}, false, 2,
         "vu-dadavizav-run: unerwartetes Argument: --data-dir\n"},
        {"an argument that is no option", [](RunnerTest&) {}, {"--data-dir", "DATA", "DATA"}, false, 2,
         "unerwartetes Argument: DATA\n"},
        {"empty data directory", [](RunnerTest&) {}, {"--data-dir="}, false, 2,
         "vu-dadavizav-run: --data-dir verlangt ein Verzeichnis\n"},
        {"empty data directory as an argument of its own", [](RunnerTest&) {}, {"--data-dir", ""}, true, 2,
         "--data-dir verlangt ein Verzeichnis\n"},
        {"a value for an option that takes none", [](RunnerTest&) {}, {"--data-dir", "DATA", "--replace-all=ja"},
         false, 2, "--replace-all erlaubt keinen Wert\n"},
        {"unknown short option", [](RunnerTest&) {}, {"-x", "--data-dir", "DATA"}, false, 2,
         "unbekannte Option: -x\n"},
        // Not the option before the group is blamed.
        {"unknown short option first in a group", [](RunnerTest&) {}, {"--data-dir", "DATA", "--verify", "-xh"},
         false, 2, "vu-dadavizav-run: unbekannte Option: -x\n"},
        {"a value for an option of a short name too", [](RunnerTest&) {}, {"--data-dir", "DATA", "--help=ja"}, false,
         2, "--help erlaubt keinen Wert\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(data);
        removeAll(dst);
        makeDirectory(data);
        std::filesystem::create_directories(src);
        if (!pathExists(src + native("/a.txt"))) writeFile(src + native("/a.txt"), "neu");
        writeDataFiles(/*writeProtocol*/ true);
        c.setUp(*this);
        const bool jobFileThere = pathExists(jobFile), settingsFileThere = pathExists(settingsFile);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(withDataDir(a));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(run(args, c.inDataDir ? data : std::string()), c.code);
        // Nothing waits for a person or for the other end of a FIFO; the
        // bound is far above what a run of one file takes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

        if (c.errorText.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(withDataDir(c.errorText)), std::string::npos) << err;
        // A run that stops for its data files creates none of them.
        EXPECT_EQ(pathExists(jobFile), jobFileThere);
        EXPECT_EQ(pathExists(settingsFile), settingsFileThere);
        if (c.code <= 1) {
            EXPECT_EQ(reportLines(out).back(), kClosingLine);
            const std::string protocol = readFile(protocolFile);
            EXPECT_TRUE(protocol.ends_with(" \r\n"));
            // The times on standard output are those of the protocol block.
            EXPECT_NE(protocol.find("\r\n" + splitLines(out).front() + "\r\n"), std::string::npos);
            EXPECT_TRUE(protocol.ends_with("\r\n" + splitLines(out).back() + "\r\n \r\n"));
            EXPECT_TRUE(summary.starts_with(kSummaryStart)) << summary;
        }
        if (c.code == 2) {
            // Stopped before the run began: nothing to sum up.
            EXPECT_EQ(out, "");
            EXPECT_EQ(summary, "");
            EXPECT_FALSE(pathExists(dst));
        }
        if (c.code == 0) {
            EXPECT_EQ(reportLines(out),
                      (std::vector<std::string>{"*Revivudez: Tagesarbeit", "  Quelldatei: " + src + native("/a.txt"),
                                                "  Zieldatei:  " + dst + native("/a.txt"), "    ...Quelldatei kopiert.",
                                                kClosingLine}));
            EXPECT_EQ(readFile(dst + native("/a.txt")), "neu");
            EXPECT_TRUE(std::regex_match(
                summary, std::regex("Dateien: 1 kopiert, 0 behalten, 0 fehlgeschlagen; 3 Bytes in [0-9]+,[0-9] Sekunden")))
                << summary;
        }
    }
}

TEST_F(RunnerTest, HelpDescribesOptionsExitCodesAndSignals) {
    for (const char* option : {"--help", "-h", "--he"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(run({option}), 0);
        for (const char* part : {"--data-dir", "--replace-all", "--jobs", "--dry-run", "--verify", "-h, --help", "--version", "SIGINT",
                                 "SIGTERM", "Rückgabewerte", "  3  ", "Dateizugriff verweigert.", "JOURNAL_STREAM"})
            EXPECT_NE(out.find(part), std::string::npos) << part;
        EXPECT_EQ(err, "");
    }
}

TEST_F(RunnerTest, VersionIsTheProjectVersion) {
    for (const char* option : {"--version", "--vers"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(run({option}), 0);
        EXPECT_EQ(out, std::string("vu-dadavizav-run (VU-Dadavizav) ") + VU_VERSION + "\n");
        EXPECT_EQ(err, "");
    }
}

TEST_F(RunnerTest, ExistingTargetIsKeptUnlessReplaceAllIsGiven) {
    job.ReplaceAutomatically = 0;
    writeDataFiles(false);
    const struct {
        std::vector<std::string> extra;
        std::string target;
        std::string err;
        std::string summary;
    } cases[] = {
        {{}, "alt", "Nicht ersetzt, Zieldatei existiert: DST/a.txt\n", "Dateien: 0 kopiert, 1 behalten, 0 fehlgeschlagen; 0 Bytes in "},
        {{"--replace-all"}, "neu", "", "Dateien: 1 kopiert, 0 behalten, 0 fehlgeschlagen; 3 Bytes in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "without --replace-all" : "with --replace-all");
        removeAll(dst);
        makeDirectory(dst);
        writeFile(dst + native("/a.txt"), "alt");
        std::vector<std::string> args = {"--data-dir", data};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(readFile(dst + native("/a.txt")), c.target);
        std::string expectedErr = native(c.err);
        if (const auto pos = expectedErr.find("DST"); pos != std::string::npos) expectedErr.replace(pos, 3, dst);
        EXPECT_EQ(err, expectedErr);
        EXPECT_TRUE(summary.starts_with(c.summary)) << summary;
    }
}

TEST_F(RunnerTest, DryRunPrintsWhatTheRunWouldDoAndTouchesNothing) {
    job.ReplaceAutomatically = 0;
    writeFile(src + native("/b.txt"), "neu");
    writeDataFiles(/*writeProtocol*/ true);
    makeDirectory(dst);
    writeFile(dst + native("/b.txt"), "alt");
    for (const char* option : {"--dry-run", "-n"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(run({"--data-dir", data, option}), 0);
        // The start and end lines and the summary tell the time: compared apart.
        const std::vector<std::string> dryOut = reportLines(out);
        const std::string drySummary = summary, dryErr = err;
        EXPECT_TRUE(drySummary.starts_with("Dateien: 1 kopiert, 1 behalten, 0 fehlgeschlagen; 3 Bytes in "))
            << drySummary;
        EXPECT_FALSE(pathExists(dst + native("/a.txt")));
        EXPECT_FALSE(pathExists(protocolFile));
        EXPECT_EQ(listDirectory(data), (std::vector<std::string>{kJobFileName, kSettingsFileName}));
        EXPECT_NE(std::find(dryOut.begin(), dryOut.end(), "    ...Quelldatei würde kopiert."), dryOut.end())
            << out;

        EXPECT_EQ(run({"--data-dir", data}), 0);
        std::vector<std::string> realOut = reportLines(out);
        for (std::string& line : realOut)
            if (line == "    ...Quelldatei kopiert.") line = "    ...Quelldatei würde kopiert.";
        EXPECT_EQ(dryOut, realOut);
        EXPECT_EQ(dryErr, err);
        EXPECT_EQ(drySummary.substr(0, drySummary.rfind(" in ")), summary.substr(0, summary.rfind(" in ")));
        EXPECT_EQ(readFile(dst + native("/b.txt")), "alt");
        std::filesystem::remove(dst + native("/a.txt"));
        std::filesystem::remove(protocolFile);
    }
    // What the real run would report: a target directory that cannot be made.
    removeAll(dst);
    writeFile(dst, "eine Datei");
    EXPECT_EQ(run({"--data-dir", data, "--dry-run"}), 1);
    EXPECT_EQ(readFile(dst), "eine Datei");
}

#if !defined(_WIN32)
// POSIX only: where a desktop of Linux mounts removable disks.
TEST_F(RunnerTest, TargetOnARemovableDiskThatIsNotThereIsRefusedWithExitCode1) {
    // Where a desktop mounts a disk when it is plugged in; nothing is there.
    const std::string place = "/media/vu-test-" + std::to_string(::getpid());
    const std::string target = place + native("/STICK/Sicherung");
    job = makeTestJob("Stick", src, target);
    writeDataFiles(/*writeProtocol*/ false);
    const int code = run({"--data-dir", data});
    const bool made = pathExists(place);
    std::filesystem::remove_all(place);
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(made);
    EXPECT_EQ(reportLines(out), (std::vector<std::string>{"*Revivudez: Stick",
                                                         "!!!!! Zielverzeichnis " + target + ": Laufwerk " + place +
                                                             "/STICK nicht eingehängt. Kopieren nicht möglich !!!!!",
                                                         kClosingLine}));
    EXPECT_TRUE(summary.starts_with("Dateien: 0 kopiert, 0 behalten, 1 fehlgeschlagen; 0 Bytes in ")) << summary;
    EXPECT_EQ(err, "Nicht gesichert, Laufwerk nicht eingehängt: " + place + native("/STICK (Zielverzeichnis ") + target + ")\n");
}

#endif

TEST_F(RunnerTest, SignalCancelsTheRunWhichStillEndsItsProtocolBlock) {
    // Long paths and many files give far more output than the pipe holds,
    // and the test reads nothing after the first line until the signal has
    // been sent: the runner cannot have finished when the signal arrives.
    std::string deep = src;
    for (int level = 0; level < 3; ++level) {
        deep += kSeparator + std::string(200, static_cast<char>('k' + level));
        makeDirectory(deep);
    }
    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i) writeFile(deep + native("/") + std::string(40, 'f') + std::to_string(i), "");
    writeDataFiles(true);

    if (!ChildProcess::canInterrupt())
        GTEST_SKIP() << "no console here to send the user's interrupt through (Wine gives a process started "
                        "without a terminal none)";
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "the user's interrupt" : "the request to end");
        removeAll(dst);
        RunnerProcess process({"--data-dir", data}, {});
        ASSERT_GT(kFiles * 2 * deep.size(), 4u * static_cast<unsigned>(process.pipeCapacity()));
        EXPECT_TRUE(process.readFirstLine().starts_with("*Start: "));
        EXPECT_EQ(process.readFirstLine(), "*Revivudez: Tagesarbeit");
        if (interrupt) {
            process.interrupt();
        } else if (!process.requestTermination()) {
            continue;  // none on this system
        }

        EXPECT_EQ(process.finish(), 3);
        const std::vector<std::string> lines = reportLines(process.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], kCancelLine);
        EXPECT_EQ(lines.back(), kClosingLine);
        EXPECT_LT(std::count(lines.begin(), lines.end(), "    ...Quelldatei kopiert."), kFiles);
        const std::string protocol = readFile(protocolFile);
        const std::string ending = std::string(" ") + kCancelLine + "\r\n " + kClosingLine + "\r\n*Ende:  ";
        EXPECT_NE(protocol.find(ending), std::string::npos);
        EXPECT_TRUE(protocol.ends_with("\r\n \r\n"));
        // A cancelled run is summed up too, with what it copied.
        const std::string summary = takeSummary(process.err);
        EXPECT_TRUE(summary.starts_with("Dateien: ")) << summary;
        EXPECT_EQ(process.err, "");
    }
}


#if !defined(_WIN32)
// POSIX only: permission bits, and a run as another user.
TEST_F(RunnerTest, UnreadableSubdirectoryIsNamedAndGivesExitCode1) {
    // Permission bits do not stop root: the run is made as nobody, who owns
    // everything but the locked directory.
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    const std::string locked = src + native("/gesperrt");
    makeDirectory(locked);
    writeFile(locked + native("/b.txt"), "b");
    writeDataFiles(true);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
        ASSERT_EQ(::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(tmp.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    // A copy of the runner that nobody can reach: the build tree may lie in a
    // directory only root may enter.
    const std::string runner = tmp / "vu-dadavizav-run";
    std::filesystem::copy_file(kRunner, runner);

    RunnerProcess process({"--data-dir", data}, {}, false, std::make_pair(nobody->pw_uid, nobody->pw_gid), runner);
    EXPECT_EQ(process.finish(), 1);
    EXPECT_EQ(takeSummary(process.err).substr(0, 44), "Dateien: 1 kopiert, 0 behalten, 1 fehlgeschl");
    EXPECT_EQ(process.err, "Nicht gesichert, Verzeichnis nicht lesbar: " + locked + " (Dateizugriff verweigert)\n");
    const std::vector<std::string> lines = splitLines(process.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), " Quellverzeichnis: " + locked), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "   #### Verzeichnis konnte nicht gelesen werden (Dateizugriff verweigert) !!!"),
              lines.end());
    EXPECT_EQ(readFile(dst + native("/a.txt")), "neu");
    EXPECT_FALSE(pathExists(dst + native("/gesperrt")));
    // Given back for the removal of the fixture.
    ::chmod(locked.c_str(), 0755);
}

TEST_F(RunnerTest, ADataDirectoryThatMayNotBeListedStillRuns) {
    // Its user may enter it and write in it, but not list it: its files are
    // reached by their names, as before the runs locked their directory.
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    const std::string runner = tmp / "vu-dadavizav-run";
    std::filesystem::copy_file(kRunner, runner);
    for (const bool writeProtocol : {false, true}) {
        SCOPED_TRACE(writeProtocol ? "with protocol" : "without protocol");
        ::chmod(data.c_str(), 0755);
        removeAll(dst);
        writeDataFiles(writeProtocol);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
            ASSERT_EQ(::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chown(tmp.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(data.c_str(), 0300), 0);

        RunnerProcess process({"--data-dir", data}, {}, false, std::make_pair(nobody->pw_uid, nobody->pw_gid), runner);
        EXPECT_EQ(process.finish(), 0);
        EXPECT_TRUE(takeSummary(process.err).starts_with("Dateien: 1 kopiert")) << process.err;
        EXPECT_EQ(process.err, "");
        EXPECT_EQ(readFile(dst + native("/a.txt")), "neu");
        EXPECT_EQ(pathExists(protocolFile), writeProtocol);
    }
    // Given back for the removal of the fixture.
    ::chmod(data.c_str(), 0755);
}

#endif

TEST_F(RunnerTest, StandardOutputAndErrorKeepTheirOrderInOnePipe) {
    job.ReplaceAutomatically = 0;
    writeDataFiles(false);
    makeDirectory(dst);
    writeFile(dst + native("/a.txt"), "alt");
    RunnerProcess process({"--data-dir", data}, {}, /*oneStream*/ true);
    EXPECT_EQ(process.finish(), 0);
    // The summary comes last, after everything of standard output.
    const std::string summary = takeSummary(process.out);
    EXPECT_TRUE(summary.starts_with("Dateien: 0 kopiert, 1 behalten")) << summary;
    EXPECT_EQ(reportLines(process.out),
              (std::vector<std::string>{"*Revivudez: Tagesarbeit", "Nicht ersetzt, Zieldatei existiert: " + dst + native("/a.txt"),
                                        kClosingLine}));
}

TEST_F(RunnerTest, SecondRunOnTheSameDataDirectoryIsRefusedBeforeAnyJob) {
    // The first run writes far more than its pipe holds and the test reads
    // nothing of it: it stands still in its first job.
    std::string deep = src;
    for (int level = 0; level < 3; ++level) {
        deep += kSeparator + std::string(200, static_cast<char>('k' + level));
        makeDirectory(deep);
    }
    for (int i = 0; i < 1000; ++i) writeFile(deep + native("/") + std::string(40, 'f') + std::to_string(i), "");
    // Header, job line, three lines for each of the 1001 files, closing line, footer.
    constexpr long kProtocolLines = 2 + 1 + 1001 * 3 + 1 + 2;

    // The lock is the data directory's whether the protocol is written or not.
    for (const bool writeProtocol : {true, false}) {
        SCOPED_TRACE(writeProtocol ? "with protocol" : "without protocol");
        removeAll(dst);
        std::remove(protocolFile.c_str());
        writeDataFiles(writeProtocol);
        RunnerProcess first({"--data-dir", data}, {});
        EXPECT_TRUE(first.readFirstLine().starts_with("*Start: "));
        EXPECT_EQ(first.readFirstLine(), "*Revivudez: Tagesarbeit");

        EXPECT_EQ(run({"--data-dir", data}), 2);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "vu-dadavizav-run: Dateizugriff verweigert.\n");
        EXPECT_EQ(summary, "");

        EXPECT_EQ(first.finish(), 0);
        // All of the block but its header and its closing blank line.
        EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), kProtocolLines - 2);
        if (writeProtocol) {
            const std::string protocol = readFile(protocolFile);
            EXPECT_TRUE(protocol.starts_with("***** D A T E N S I C H E R U N G"));
            EXPECT_EQ(protocol.find("***** D A T E N S I C H E R U N G", 1), std::string::npos);
            EXPECT_NE(protocol.find(std::string("\r\n ") + kClosingLine + "\r\n*Ende:  "), std::string::npos);
            EXPECT_TRUE(protocol.ends_with("\r\n \r\n"));
            EXPECT_EQ(std::count(protocol.begin(), protocol.end(), '\n'), kProtocolLines);
        } else {
            EXPECT_FALSE(pathExists(protocolFile));
        }
        // Once the first run is over, the next one runs.
        EXPECT_EQ(run({"--data-dir", data, "--replace-all"}), 0);
        EXPECT_EQ(reportLines(out).back(), kClosingLine);
    }
}

TEST_F(RunnerTest, ARunThatWasKilledKeepsNoOtherRunOut) {
    for (int i = 0; i < 3000; ++i) writeFile(src + native("/") + std::string(200, 'f') + std::to_string(i), "");
    for (const bool writeProtocol : {true, false}) {
        SCOPED_TRACE(writeProtocol ? "with protocol" : "without protocol");
        removeAll(dst);
        writeDataFiles(writeProtocol);
        {
            RunnerProcess killed({"--data-dir", data}, {});
            EXPECT_EQ(killed.readFirstLine().substr(0, 8), "*Start: ");
            EXPECT_EQ(killed.readFirstLine(), "*Revivudez: Tagesarbeit");
            // The run stands still at its full pipe and holds the lock.
            EXPECT_EQ(run({"--data-dir", data}), 2);
            EXPECT_EQ(err, "vu-dadavizav-run: Dateizugriff verweigert.\n");
            killed.kill();
            EXPECT_EQ(killed.finish(), ChildProcess::kKilledExitCode);
        }
        EXPECT_EQ(run({"--data-dir", data, "--replace-all"}), 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(reportLines(out).back(), kClosingLine);
        EXPECT_EQ(readFile(dst + native("/a.txt")), "neu");
    }
}

#if !defined(_WIN32)
// POSIX only: the names the POSIX layer gives copies in flight.
TEST_F(RunnerTest, AKillAnywhereLeavesNoPartialCopyUnderAnyName) {
    // Threads copying ahead name new copies before the run reports them; a
    // kill -9 at any point may leave such complete copies, never one cut
    // short, under its name or another.
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    std::map<std::string, std::string> sources;
    for (int i = 0; i < 600; ++i) {
        const std::string dir = "/d" + std::to_string(i % 12);
        if (i < 12) makeDirectory(src + dir);
        // Most small, some large enough to be in flight at the kill.
        const std::size_t size = i % 25 == 0 ? block.size() - static_cast<std::size_t>(i) : 1 + (i * 977) % 20000;
        const std::string name = dir + "/f" + std::to_string(i);
        sources[name] = block.substr(static_cast<std::size_t>(i) % 1000, size);
        writeFile(src + name, sources[name]);
    }
    sources["/a.txt"] = "neu";
    writeDataFiles(false);
    for (const int linesBeforeKill : {3, 40, 400, 1200}) {
        SCOPED_TRACE(linesBeforeKill);
        std::filesystem::remove_all(dst);
        makeDirectory(dst);
        {
            RunnerProcess killed({"--data-dir", data, "--jobs", "4"}, {});
            for (int i = 0; i < linesBeforeKill; ++i) killed.readFirstLine();
            killed.kill();
            killed.finish();
        }
        int copies = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dst)) {
            if (!entry.is_regular_file()) continue;
            std::string name = "/" + std::filesystem::relative(entry.path(), dst).string();
            // A complete copy may stand under its temporary name, between
            // its link and its rename.
            if (const auto at = name.rfind("/.~"); at != std::string::npos && name.ends_with(".vutmp"))
                name = name.substr(0, at + 1) + name.substr(at + 3, name.size() - at - 3 - 6);
            ASSERT_TRUE(sources.contains(name)) << name;
            EXPECT_TRUE(readFile(entry.path().string()) == sources[name]) << name << " is not its source";
            ++copies;
        }
        EXPECT_GT(copies, 0);
    }
}
#endif

#if !defined(_WIN32)
// POSIX only: systemd's journal, a shell that closes the standard streams,
// pipes and terminals of POSIX made in the test process.
TEST_F(RunnerTest, UnderSystemdErrorAndWarningLinesCarryTheJournalPriority) {
    // One job keeps an existing target (a warning), one has a source that is
    // missing (an error on both streams), one has no target (an error).
    job.ReplaceAutomatically = 0;
    makeDirectory(dst);
    writeFile(dst + native("/a.txt"), "alt");
    const TBackupJob jobs[] = {job, makeTestJob("Fehlend", tmp / "fehlt", tmp / "ziel2"),
                               makeTestJob("Ohne Ziel", src, "")};
    writeDataFiles(false);
    writeFile(jobFile, std::string(reinterpret_cast<const char*>(jobs), sizeof jobs));

    // Standard error into the pipe of standard output, as a service's
    // StandardError=inherit does.
    const auto runWith = [&](std::optional<std::string> journalStream) {
        RunnerProcess process({"--data-dir", data}, {}, /*oneStream*/ true, std::nullopt, kRunner, journalStream);
        EXPECT_EQ(process.finish(), 1);
        return splitLines(process.out);
    };
    const std::vector<std::string> plain = runWith(std::nullopt);
    ASSERT_EQ(plain.size(), 12u);
    const std::string fehlt = tmp / "fehlt";
    const std::vector<std::string> expected = {
        "*Start: ",
        "*Revivudez: Tagesarbeit",
        "<4>Nicht ersetzt, Zieldatei existiert: " + dst + native("/a.txt"),
        "*Revivudez: Fehlend",
        " Quellverzeichnis: " + fehlt,
        "<3>   #### Verzeichnis konnte nicht gelesen werden (Datei nicht gefunden) !!!",
        "<3>Nicht gesichert, Verzeichnis nicht lesbar: " + fehlt + " (Datei nicht gefunden)",
        "*Revivudez: Ohne Ziel",
        "<3>!!!!! Quell- oder Zielverzeichnis nicht angegeben. Kopieren nicht möglich !!!!!",
        kClosingLine,
        "*Ende:  ",
        "<4>Dateien: 0 kopiert, 1 behalten, 2 fehlgeschlagen; 0 Bytes in ",
    };
    const struct {
        const char* what;
        std::optional<std::string> journalStream;
        bool prefixed;
    } cases[] = {
        {"the journal's stream", "PIPE", true},
        // A command in a service whose output went elsewhere.
        {"another stream", "1:2", false},
        {"a value that is no stream", "journal", false},
        {"not under systemd", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> lines = runWith(c.journalStream);
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string want = expected[i];
            if (!c.prefixed && want.starts_with("<")) want.erase(0, 3);
            EXPECT_TRUE(lines[i].starts_with(want)) << lines[i];
            // Without the prefix, the line is the one of a run elsewhere.
            const std::string bare = c.prefixed && expected[i].starts_with("<") ? lines[i].substr(3) : lines[i];
            if (i != 0 && i != 10 && i != 11) {
                EXPECT_EQ(bare, plain[i]);
            }
        }
    }
}

TEST_F(RunnerTest, ClosedStandardStreamsWriteNothingIntoTheProtocol) {
    // Started with its standard output and error closed, the runner must not
    // let the files it opens take their numbers: what it says on them would
    // go into the protocol or a copy.
    job.ReplaceAutomatically = 0;
    writeDataFiles(true);
    makeDirectory(dst);
    writeFile(dst + native("/a.txt"), "alt");
    for (const char* closing : {">&- 2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closing);
        std::remove(protocolFile.c_str());
        const std::string command = "exec '" + kRunner + "' --data-dir '" + data + "' " + closing;
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string protocol = readFile(protocolFile);
        EXPECT_TRUE(protocol.starts_with("***** D A T E N S I C H E R U N G")) << protocol;
        EXPECT_EQ(protocol.find("Nicht ersetzt"), std::string::npos) << protocol;
        EXPECT_EQ(protocol.find("Dateien: "), std::string::npos) << protocol;
        EXPECT_EQ(readFile(dst + native("/a.txt")), "alt");
    }
}

TEST_F(RunnerTest, AReaderOfStandardOutputThatWentAwayEndsNoRun) {
    // A log reader that quit before the run began: its lines are lost, but
    // the run is not ended halfway through, and its copies and protocol
    // are complete.
    writeDataFiles(true);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(kRunner.c_str(), kRunner.c_str(), "--data-dir", data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(dst + "/a.txt"), "neu");
    const std::string protocol = readFile(protocolFile);
    EXPECT_NE(protocol.find(std::string(" ") + kClosingLine + "\r\n*Ende:  "), std::string::npos) << protocol;
}

TEST_F(RunnerTest, UnderSystemdALineBreakInANameSetsNoPriority) {
    // The journal takes every line by itself, and a "<N>" at its start as its
    // priority: a name whose line break is followed by "<0>" must not make
    // the rest of it an emergency, which goes to every terminal.
    ::unlink((src + native("/a.txt")).c_str());
    const std::string name = "a.txt\n<0>Notfall";
    writeFile(src + native("/") + name, "neu");
    job.ReplaceAutomatically = 0;
    writeDataFiles(false);
    const std::string source = "  Quelldatei: " + src + native("/a.txt"), target = "  Zieldatei:  " + dst + native("/a.txt");
    const std::string kept = "Nicht ersetzt, Zieldatei existiert: " + dst + native("/a.txt");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> journalStream;
        std::vector<std::string> lines;  // between the job line and the closing line
    } cases[] = {
        // Each line on the journal's stream carries a priority of the runner's own.
        {"a report line to the journal", {"--replace-all"}, "PIPE",
         {source, "<6><0>Notfall", target, "<6><0>Notfall", "    ...Quelldatei kopiert, ...Zieldatei ersetzt."}},
        {"a warning to the journal", {}, "PIPE", {"<4>" + kept, "<4><0>Notfall"}},
        // Elsewhere the bytes of the name are written as they are.
        {"a report line elsewhere", {"--replace-all"}, std::nullopt,
         {source, "<0>Notfall", target, "<0>Notfall", "    ...Quelldatei kopiert, ...Zieldatei ersetzt."}},
        {"a warning elsewhere", {}, std::nullopt, {kept, "<0>Notfall"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        removeAll(dst);
        makeDirectory(dst);
        writeFile(dst + native("/") + name, "alt");
        std::vector<std::string> args = {"--data-dir", data};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess process(args, {}, /*oneStream*/ true, std::nullopt, kRunner, c.journalStream);
        EXPECT_EQ(process.finish(), 0);
        std::vector<std::string> lines = splitLines(process.out);
        // Start line, job line, closing line, end line and summary around them.
        ASSERT_EQ(lines.size(), c.lines.size() + 5) << process.out;
        EXPECT_EQ(lines[1], "*Revivudez: Tagesarbeit");
        EXPECT_EQ(lines[lines.size() - 3], kClosingLine);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 3), c.lines);
    }
}

// The console's lines on a pipe: a line is there within the half second,
// without the run ending or the buffer filling.
TEST(ConsoleOutput, LineReachesAPipeOrATerminalSoon) {
    const struct {
        const char* what;
        bool terminal;
        int waitMs;  // how long the reader waits at most
    } cases[] = {{"pipe", false, 5000}, {"terminal", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int reader = -1, writer = -1;
        if (c.terminal) {
            reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(::grantpt(reader), 0);
            ASSERT_EQ(::unlockpt(reader), 0);
            writer = ::open(::ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else {
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            reader = fds[0];
            writer = fds[1];
        }
        ASSERT_GE(writer, 0);
        std::FILE* out = ::fdopen(writer, "w");
        ASSERT_NE(out, nullptr);
        {
            ConsoleUserInterface ui(false, out, stderr);
            ui.appendReportLine("*Revivudez: A");
            pollfd fd{reader, POLLIN, 0};
            ASSERT_EQ(::poll(&fd, 1, c.waitMs), 1);
            char buffer[64] = {};
            const ssize_t n = ::read(reader, buffer, sizeof buffer - 1);
            EXPECT_TRUE(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0).starts_with("*Revivudez: A"));
        }
        std::fclose(out);
        ::close(reader);
    }
}

#endif

// Every line of a run that tells of a failure or a cancel, and lines with
// names that only look like one.
TEST(ConsoleOutput, ReportLinesAreSortedByTheirFixedWords) {
    const struct {
        const char* line;
        LinePriority priority;
    } cases[] = {
        {"   #### Zielverzeichnis konnte nicht angelegt werden !!!", LinePriority::Error},
        {"   #### Verzeichnis konnte nicht gelesen werden (Dateizugriff verweigert) !!!", LinePriority::Error},
        {"   #### Kopien konnten nicht vollständig gespeichert werden (Zu wenig Speicherplatz) !!!", LinePriority::Error},
        {"    ###Kopierbefehl fehlgeschlagen !!!.", LinePriority::Error},
        {"    ### Zugriff auf die Quelldatei nicht möglich! Operation übersprungen.", LinePriority::Error},
        {"    ### Zugriff auf die Zieldatei nicht möglich! Operation übersprungen.", LinePriority::Error},
        {"    ...Quelldatei: Archivbit-Fehler! #####", LinePriority::Error},
        {"!!!!! Quell- oder Zielverzeichnis nicht angegeben. Kopieren nicht möglich !!!!!", LinePriority::Error},
        {"!!!!! Quell- und Zielverzeichnis sind gleich. Kopieren nicht möglich !!!!!", LinePriority::Error},
        {"!!!!! ABBRUCH durch den Bediener !!!!!!", LinePriority::Warning},
        {"*Revivudez: !!!!! ####", LinePriority::Normal},
        {"  Quelldatei: /q/   #### x", LinePriority::Normal},
        {"  Zieldatei:  /z/    ###", LinePriority::Normal},
        {" Quellverzeichnis: /q", LinePriority::Normal},
        {"    ...Quelldatei kopiert, ...Zieldatei ersetzt.", LinePriority::Normal},
        {"    ...Quelldatei: Archivbit gesetzt.", LinePriority::Normal},
        {" ***** Kopiervorgang beendet *****", LinePriority::Normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reportLinePriority(c.line), c.priority);
    }
}

}  // namespace
}  // namespace vu::test
