// A clock for tests: a settable local time that advances by the waits, which
// return at once.
#pragma once

#include <chrono>
#include <vector>

#include "platform/Clock.h"

namespace vu::test {

class FakeClock final : public IClock {
public:
    LocalDateTime now() override { return current; }
    void sleepFor(std::chrono::milliseconds duration) override;

    LocalDateTime current{2002, 12, 21, 14, 5, 9, 0};
    std::vector<std::chrono::milliseconds> waits;  // every wait asked for
};

}  // namespace vu::test
