// The regional date and time settings of a POSIX process: its LC_TIME locale.
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "platform/DateTimeText.h"

namespace vu {
namespace {

// Stand-ins where the locale has no regional settings of its own.
constexpr const char* kGermanDate = "%d.%m.%Y";
constexpr const char* kGermanTime = "%H:%M:%S";

bool hasNoRegionalSettings(const char* locale) {
    if (!locale) return true;
    const std::string name = locale;
    return name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

}  // namespace

DateTimeFormat DateTimeFormat::fromLocale() {
    if (hasNoRegionalSettings(::setlocale(LC_TIME, nullptr))) return DateTimeFormat(kGermanDate, kGermanTime);

    const std::string date = ::nl_langinfo(D_FMT);
    std::string time = ::nl_langinfo(T_FMT);
    // "%r" is the locale's own 12-hour format, which tells the AM/PM text's place.
    if (const auto r = time.find("%r"); r != std::string::npos) {
        const std::string twelveHour = ::nl_langinfo(T_FMT_AMPM);
        if (!twelveHour.empty() && twelveHour.find("%r") == std::string::npos) time.replace(r, 2, twelveHour);
    }
    DateTimeFormat format(date.empty() ? kGermanDate : date, time.empty() ? kGermanTime : time,
                          ::nl_langinfo(AM_STR), ::nl_langinfo(PM_STR));
    static const nl_item items[] = {
        ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7,
        DAY_1,   DAY_2,   DAY_3,   DAY_4,   DAY_5,   DAY_6,   DAY_7,
        ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6, ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12,
        MON_1,   MON_2,   MON_3,   MON_4,   MON_5,   MON_6,   MON_7,   MON_8,   MON_9,   MON_10,   MON_11,   MON_12,
    };
    for (const nl_item item : items) format.names_.emplace_back(::nl_langinfo(item));
    return format;
}

}  // namespace vu
