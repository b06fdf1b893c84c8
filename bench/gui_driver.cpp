// Runs the ticked jobs of a data directory from the program's own windows, as
// a click on the run button does, and prints the milliseconds the click took,
// in wall time and in processor time.
// The closing pause of the progress window is left out: the runner it is held
// against has none.
//
//   vu-bench-gui DATA_DIR
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/Platform.h"
#include "platform/qt/HandlerGuard.h"
#include "platform/qt/QtApplication.h"
#include "ui/Backup.h"
#include "ui/ProgramWindows.h"

namespace {

class NoPauseClock final : public vu::IClock {
public:
    explicit NoPauseClock(vu::IClock& system) : system_(system) {}
    vu::LocalDateTime now() override { return system_.now(); }
    void sleepFor(std::chrono::milliseconds) override {}

private:
    vu::IClock& system_;
};

// Nobody answers during a benchmark: any dialog is a fault of the set-up.
class FailingDialog final : public vu::IMessageDialog {
public:
    vu::DialogResult showMessage(const vu::DialogRequest& request) override {
        std::fprintf(stderr, "vu-bench-gui: unexpected dialog: %s\n", request.text.c_str());
        shown = true;
        return vu::dialogDefaultButton(request.buttons);
    }
    bool shown = false;
};

long long cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000LL + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    vu::QtApplication app(argc, argv);
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: vu-bench-gui DATA_DIR\n");
        return 2;
    }
    const std::unique_ptr<vu::IPlatform> platform = vu::makePlatform();
    NoPauseClock clock(platform->clock());
    FailingDialog dialogs;
    vu::setErrorReportDialog(&dialogs);
    vu::ProgramServices services{platform->fileSystem(), clock, dialogs, platform->dateTimeFormat(),
                                 platform->newJobDefaults()};
    vu::ProgramWindows windows(services);
    windows.main().show();
    QCoreApplication::processEvents();

    const long long cpuBefore = cpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    windows.main().BitBtn5->click();
    const auto end = std::chrono::steady_clock::now();
    // Wall time, then the processor time (user and system) of the click.
    std::printf("%lld %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count()),
                cpuMilliseconds() - cpuBefore);
    vu::setErrorReportDialog(nullptr);
    return dialogs.shown ? 1 : 0;
}
