// Local time of day and the engine's blocking wait.
#pragma once

#include <chrono>

namespace vu {

struct LocalDateTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual LocalDateTime now() = 0;
    // Blocks for the given time, measured on a monotonic clock; handles no events.
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The system clock.
class SystemClock final : public IClock {
public:
    LocalDateTime now() override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

}  // namespace vu
