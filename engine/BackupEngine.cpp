/*
 * Binds the engine to services it borrows by reference and turns waits in seconds into clock
 * sleeps.
 */
#include "engine/BackupEngine.h"
#include "engine/CopyAhead.h"

#include <chrono>
#include <cmath>

namespace vu {

// report_ is built from the member dataDir_, so dataDir_ must stay declared before it.
BackupEngine::BackupEngine(IFileSystem& fs, IClock& clock, IUserInterface& ui, DateTimeFormat dateTimeFormat,
                           std::string dataDir)
    : fs_(fs),
      clock_(clock),
      ui_(ui),
      dataDir_(std::move(dataDir)),
      report_(fs, clock, ui, std::move(dateTimeFormat), dataDir_) {}

// Destroying copyAhead_ needs CopyAhead complete; the header only declares it.
BackupEngine::~BackupEngine() = default;

unsigned BackupEngine::copyWorkers() const { return copyWorkers_.value_or(defaultCopyWorkers(verify_)); }

void BackupEngine::WaitSeconds(double Seconds) {
    // Negated so that NaN returns too, like zero and below.
    if (!(Seconds > 0)) return;
    ui_.beforeBlockingStep();
    clock_.sleepFor(std::chrono::milliseconds(static_cast<long long>(std::llround(Seconds * 1000.0))));
}

}  // namespace vu
