/*
 * Keeps the fake clock's wait: the duration is recorded and added to the local time that now()
 * hands out, without the thread sleeping.
 */
#include "support/FakeClock.h"

#include <chrono>

namespace vu::test {

void FakeClock::sleepFor(std::chrono::milliseconds duration) {
    using namespace std::chrono;
    waits.push_back(duration);
    // Advance the wall time by the wait, carrying into the date.
    const sys_days day{year{current.year} / current.month / current.day};
    // The wait may cross midnight: 2002-12-21 23:59:59.500 plus 1000 ms gives 2002-12-22
    // 00:00:00.500. Month and year ends carry the same way, since the sum is a count since the
    // epoch.
    const sys_time<milliseconds> then = day + hours{current.hour} + minutes{current.minute} +
                                        seconds{current.second} + milliseconds{current.millisecond} + duration;
    const sys_days newDay = floor<days>(then);
    const year_month_day ymd{newDay};
    const hh_mm_ss<milliseconds> time{then - newDay};
    current = {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(time.hours().count()),
               static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
               static_cast<int>(time.subseconds().count())};
}

}  // namespace vu::test
