// Copies a whole tree through the engine's walk and file copy, with the
// protocol on, so that bench_copy.sh can hold it against cp -r. The tree is
// walked as one job with subdirectories, every file, replaced without asking.
//
//   vu-bench-copy SOURCE TARGET DATADIR
#include <cstdio>
#include <string>

#include "engine/BackupEngine.h"
#include "platform/Errors.h"
#include "platform/posix/PosixFileSystem.h"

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
    vu::raiseOpenFileLimit();
    vu::PosixFileSystem fs;
    vu::SystemClock clock;
    SilentUserInterface ui;
    vu::BackupEngine engine(fs, clock, ui, vu::DateTimeFormat::fromLocale(), argv[3]);

    vu::TProgramSettings settings{};
    settings.WriteProtocol = 1;
    settings.ReplaceProtocol = 1;
    try {
        engine.state().ProtocolActive = true;
        engine.state().BackupRunning = true;
        engine.OpenProtocol(settings);
        engine.BackupDirectory(argv[1], argv[2], "*.*;", 1, 1, 0, vu::selAll);
        engine.CloseProtocol();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", vu::errorMessageText(e).c_str());
        return 1;
    }
    const vu::RunStatistics& st = engine.state().statistics;
    std::fprintf(stderr, "copied %u, failed %u, %lu report lines\n", st.copied, st.failed, ui.lines);
    return st.failed == 0 ? 0 : 1;
}
