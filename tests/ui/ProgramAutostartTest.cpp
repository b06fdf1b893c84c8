// The program itself, started in a data directory with autostart on: it
// hides its main window, counts down, runs the ticked jobs and ends by itself.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <filesystem>

#include "WindowTestBed.h"
#include "support/TestJobs.h"

namespace vu::test {
namespace {

// The defaults describe a run that never ended: finished stays false when the program fails to
// start or has to be killed at the timeout, and output then holds whatever it had printed.
struct ProgramRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

// Runs the program (through launcher, when given) in dataDir; the countdown
// takes its ten real seconds.
ProgramRun runProgram(const std::string& dataDir, const QString& platform, const QStringList& launcher) {
    QProcess process;
    // Starts from the inherited environment, since the one set here replaces it whole; only the
    // platform plugin differs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", platform);
    process.setProcessEnvironment(env);
    // The program gets no arguments, so the working directory is what points it to the job and
    // settings files.
    process.setWorkingDirectory(QString::fromStdString(dataDir));
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = QStringLiteral(VU_BINARY_DIR "/VU_Dadavizav");
    // The launcher's first entry is the executable and the rest its arguments, with the program
    // appended last: xvfb-run -a -s "..." program.
    if (launcher.isEmpty()) process.start(program, {});
    else process.start(launcher.front(), launcher.mid(1) << program);
    ProgramRun run;
    run.finished = process.waitForFinished(90'000);
    // kill() only sends the signal; the second wait lets the process end before its exit code and
    // remaining output are read.
    if (!run.finished) process.kill(), process.waitForFinished();
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

class ProgramAutostart : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramAutostart, RunsTheTickedJobsAndEnds) {
    QStringList launcher;
    const QString platform = GetParam();
    if (platform == "xcb") {
        const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
        // Both are looked up because xvfb-run is a script that needs the Xvfb server. The skip
        // ends only the xcb instance.
        if (xvfbRun.isEmpty() || QStandardPaths::findExecutable("Xvfb").isEmpty()) GTEST_SKIP() << "no Xvfb";
        launcher = {xvfbRun, "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp"};
    }
    TempDir data, source, target;
    std::filesystem::create_directories(source / "unter");
    writeFile(source / "eins.txt", "1");
    writeFile(source / "unter/zwei.txt", "22");
    // Placed between the two ticked jobs, so the run has to step over it and still reach the
    // third.
    TBackupJob unticked = makeTestJob("Ohne Haken", source.path(), target / "nie", false);
    const std::vector<TBackupJob> jobs = {makeTestJob("Erste", source.path(), target / "a"), unticked,
                                          makeTestJob("Zweite", source.path(), target / "b")};
    // The job file is the records' raw bytes back to back, here three times sizeof(TBackupJob),
    // with no header.
    writeFile(data / kJobFileName,
              std::string(reinterpret_cast<const char*>(jobs.data()), jobs.size() * sizeof(TBackupJob)));
    TProgramSettings settings = defaultSettings();
    settings.AutoStart = 1;
    // Without this the protocol checked below would not be asked for.
    settings.WriteProtocol = 1;
    writeFile(data / kSettingsFileName, std::string(reinterpret_cast<const char*>(&settings), sizeof settings));

    const ProgramRun run = runProgram(data.path(), platform, launcher);
    ASSERT_TRUE(run.finished) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    for (const char* copy : {"a/eins.txt", "a/unter/zwei.txt", "b/eins.txt", "b/unter/zwei.txt"})
        EXPECT_TRUE(pathExists(target / copy)) << copy;
    // The job's target directory itself must be absent, not merely empty.
    EXPECT_FALSE(pathExists(target / "nie"));
    const std::string protocol = readFile(data / "VU_Dadavizavsprotokoll.txt");
    EXPECT_NE(protocol.find(" *Revivudez: Erste\r\n"), std::string::npos);
    EXPECT_NE(protocol.find(" *Revivudez: Zweite\r\n"), std::string::npos);
    EXPECT_EQ(protocol.find("Ohne Haken"), std::string::npos);
    EXPECT_NE(protocol.find("  ***** Kopiervorgang beendet *****\r\n*Ende:"), std::string::npos);
    // The data files are read, never written, by an automatic run.
    EXPECT_EQ(readFile(data / kSettingsFileName).size(), sizeof settings);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProgramAutostart, ::testing::Values("offscreen", "xcb"));

}  // namespace
}  // namespace vu::test
