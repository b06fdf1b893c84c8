// Copies a whole tree through the engine's run, walk and file copy, with the
// protocol on, so that bench_copy.sh can hold it against cp -r and sync. The
// tree is walked as one job with subdirectories, every file, replaced without
// asking; the run writes its copies to the device before it ends.
//
//   vu-bench-copy SOURCE TARGET DATADIR
#include <cstdio>
#include <memory>
#include <string>

#include "engine/BackupEngine.h"
#include "platform/Errors.h"
#include "platform/Platform.h"

namespace {

// Watches nobody: lines are only counted, a dialog gets its default button.
class SilentUserInterface final : public vu::IUserInterface, private vu::IMessageDialog {
public:
    void clearProgressView() override {}
    void showProgressWindow() override {}
    void closeProgressWindow() override {}
    void appendReportLine(const std::string&) override { ++lines; }
    double closingPauseSeconds() const override { return 0; }
    vu::IMessageDialog& dialogs() override { return *this; }
    vu::DialogResult showMessage(const vu::DialogRequest& request) override {
        std::fprintf(stderr, "dialog: %s\n", request.text.c_str());
        return vu::dialogDefaultButton(request.buttons);
    }
    void processPendingEvents() override {}

    unsigned long lines = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET DATADIR\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<vu::IPlatform> platform = vu::makePlatform(vu::setUpOpenFileLimit);
    SilentUserInterface ui;
    vu::BackupEngine engine(platform->fileSystem(), platform->clock(), ui, platform->dateTimeFormat(), argv[3]);

    vu::Catalogue cat;
    cat.Settings.WriteProtocol = 1;
    cat.Settings.ReplaceProtocol = 1;
    cat.Settings.setWarnSizeKB(500);
    vu::TBackupJob job{};
    job.Name.assign("Bench");
    job.Active = 1;
    job.SourceDir.assign(argv[1]);
    job.TargetDir.assign(argv[2]);
    job.IncludeSubdirs = 1;
    job.Selection = vu::selAll;
    job.ReplaceAutomatically = 1;
    job.FileTypes.assign("*.*;");
    if (job.SourceDir.view() != argv[1] || job.TargetDir.view() != argv[2]) {
        std::fprintf(stderr, "the paths must fit the job's 100 bytes\n");
        return 2;
    }
    cat.Jobs = {job};
    cat.JobCount = 1;
    try {
        engine.RunBackup(cat);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vu::errorMessageText(e).c_str());
        return 1;
    }
    const vu::RunStatistics& st = engine.state().statistics;
    std::fprintf(stderr, "copied %u, failed %u, %lu report lines\n", st.copied, st.failed, ui.lines);
    return st.failed == 0 ? 0 : 1;
}
