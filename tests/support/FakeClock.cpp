/*
 * Keeps the fake time a valid calendar date by running the fields through timegm and back, which
 * carries overflowing seconds into minutes, hours, day, month and year.
 */
#include "support/FakeClock.h"

#include <ctime>

namespace vu::test {

void FakeClock::sleepFor(std::chrono::milliseconds duration) {
    waits.push_back(duration);
    // Advance the wall time by the wait, carrying into the date.
    std::tm tm{};
    tm.tm_year = current.year - 1900;
    tm.tm_mon = current.month - 1;
    tm.tm_mday = current.day;
    tm.tm_hour = current.hour;
    tm.tm_min = current.minute;
    // At 9 s 800 ms, a wait of 1500 ms makes 2300 here: the seconds become 11 and 300 ms stay.
    long long ms = current.millisecond + duration.count();
    tm.tm_sec = current.second + static_cast<int>(ms / 1000);
    ms %= 1000;
    const time_t t = ::timegm(&tm);
    std::tm out{};
    ::gmtime_r(&t, &out);
    current = {out.tm_year + 1900, out.tm_mon + 1, out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec,
               static_cast<int>(ms)};
}

}  // namespace vu::test
