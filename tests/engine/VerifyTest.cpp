// The verified run: a copy that does not read back as its source is a failed
// copy, in turn and ahead alike.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "support/EngineTestBed.h"
#include "support/TestJobs.h"

namespace vu::test {
namespace {

constexpr const char* kMismatch = "    ### Prüfung fehlgeschlagen: Kopie weicht von der Quelldatei ab !!!";
constexpr const char* kReadError = "    ### Prüfung fehlgeschlagen: Lesefehler (Dateizugriff verweigert) !!!";
constexpr const char* kCopied = "    ...Quelldatei kopiert.";
constexpr const char* kReplaced = "    ...Quelldatei kopiert, ...Zieldatei ersetzt.";
constexpr const char* kArchiveCleared = "    ...Quelldatei: Archivbit gesetzt.";

// The lines after each file's "  Zieldatei:  " line, by the file's name: the
// walk lists the files in the order of the directory.
std::map<std::string, std::vector<std::string>> outcomeByFile(const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> outcome;
    std::string file;
    for (const std::string& line : lines) {
        if (line.starts_with("  Quelldatei: ")) {
            file = line.substr(line.rfind(kPathSeparator) + 1);
        } else if (!file.empty() && !line.starts_with("  Zieldatei:  ") && line.starts_with("    ")) {
            outcome[file].push_back(line);
        }
    }
    return outcome;
}

class VerifyTest : public testing::Test, public EngineTestBed {};

TEST_F(VerifyTest, CopyThatDoesNotReadBackAsItsSourceFailsAndLeavesTheEarlierCopy) {
    const struct {
        const char* what;
        bool verify;
        std::string corrupted;
        bool readFault;
        std::map<std::string, std::vector<std::string>> outcome;
        unsigned failed;
    } cases[] = {
        {"verified, every copy as its source", true, "", false,
         {{"a.txt", {kCopied, kArchiveCleared}}, {"b.txt", {kReplaced, kArchiveCleared}}, {"c.txt", {kCopied, kArchiveCleared}}},
         0},
        {"verified, one byte of one copy changed on its way", true, "b.txt", false,
         {{"a.txt", {kCopied, kArchiveCleared}}, {"b.txt", {kMismatch}}, {"c.txt", {kCopied, kArchiveCleared}}},
         1},
        {"verified, no copy can be read back", true, "", true,
         {{"a.txt", {kReadError}}, {"b.txt", {kReadError}}, {"c.txt", {kReadError}}},
         3},
        // What the verification is for: without it the change goes unseen.
        {"not verified, one byte of one copy changed", false, "b.txt", false,
         {{"a.txt", {kCopied, kArchiveCleared}}, {"b.txt", {kReplaced, kArchiveCleared}}, {"c.txt", {kCopied, kArchiveCleared}}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = tmp / "src", dst = tmp / "dst";
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(dst);
        makeDirectory(src);
        makeDirectory(dst);
        // Large enough for the copy's own path through the kernel, and for several blocks.
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(src + kSeparator + name, std::string(100000, name[0]));
        writeFile(dst + native("/b.txt"), "frühere Kopie");
        TBackupJob job = makeTestJob("Geprüft", src, dst);
        job.ClearArchiveBit = 1;
        Catalogue cat;
        std::memset(&cat.Settings, 0, sizeof cat.Settings);
        cat.Jobs = {job};
        cat.JobCount = 1;
        fs.clear();
        fs.corruptedName = c.corrupted;
        if (c.readFault) fs.failAt(FsOp::VerifyRead, 1, ioAccessDenied, /*sticky*/ true);
        ui.shownDialogs.clear();
        engine.setVerify(c.verify);

        engine.RunBackup(cat);
        const std::map<std::string, std::vector<std::string>>& outcome = c.outcome;
        EXPECT_EQ(outcomeByFile(ui.lines), outcome);
        EXPECT_EQ(engine.state().statistics.failed, c.failed);
        EXPECT_EQ(ui.shownDialogs.size(), c.failed);
        std::vector<std::string> present;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            const bool failed = outcome.at(name).size() == 1;
            if (!failed || name == std::string("b.txt")) present.push_back(name);
            const std::string copy = dst + kSeparator + name;
            SCOPED_TRACE(name);
            if (failed) {
                // Dropped: an earlier copy stays as it was, a new one is not made.
                EXPECT_EQ(pathExists(copy) ? readFile(copy) : "", name == std::string("b.txt") ? "frühere Kopie" : "");
                EXPECT_EQ(std::count_if(ui.shownDialogs.begin(), ui.shownDialogs.end(),
                                        [&](const DialogCall& dialog) {
                                            return dialog.text.starts_with("Datei <" + copy +
                                                                           "> Prüfung fehlgeschlagen: ");
                                        }),
                          1);
                // The archive attribute stays set, so the next run copies it again.
                EXPECT_EQ(fs.fileStatus(src + kSeparator + name)->Attr & faArchive, faArchive);
            } else {
                // Compared without printing 100,000 bytes.
                EXPECT_EQ(readFile(copy) == readFile(src + kSeparator + name), c.corrupted != name);
            }
        }
        // No temporary name stays behind.
        EXPECT_EQ(listDirectory(dst), present);
    }
}

}  // namespace
}  // namespace vu::test
