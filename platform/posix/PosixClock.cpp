// The local clock and the engine's blocking wait.
#include <time.h>

#include <cerrno>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixAttributes.h"

namespace vu {

LocalDateTime SystemClock::now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    ::localtime_r(&ts.tv_sec, &tm);
    return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                         static_cast<int>(ts.tv_nsec / 1000000)};
}

void SystemClock::sleepFor(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return;
    // An absolute deadline on the monotonic clock: a signal that interrupts
    // the sleep does not lengthen it, and neither midnight nor a change of the
    // time of day moves its end.
    struct timespec deadline {};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ms = duration.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

int32_t fileTimeNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return posix::packDosTime(now);
}

}  // namespace vu
