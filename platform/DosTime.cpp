/*
 * Packs a local date and time into one 32-bit value, date above time, after clamping the year to
 * the 1980 to 2107 that seven bits hold.
 */
#include "platform/DosTime.h"

namespace vu {

int32_t packDosTime(const LocalDateTime& t) {
    LocalDateTime c = t;
    if (c.year < 1980) c = LocalDateTime{1980, 1, 1, 0, 0, 0, 0};
    if (c.year > 2107) c = LocalDateTime{2107, 12, 31, 23, 59, 58, 0};
    const uint32_t date = (static_cast<uint32_t>(c.year - 1980) << 9) | (static_cast<uint32_t>(c.month) << 5) |
                          static_cast<uint32_t>(c.day);
    const uint32_t time = (static_cast<uint32_t>(c.hour) << 11) | (static_cast<uint32_t>(c.minute) << 5) |
                          static_cast<uint32_t>(c.second / 2);
    // From 2044 on the top bit is set, so the result is negative.
    return static_cast<int32_t>((date << 16) | time);
}

}  // namespace vu
