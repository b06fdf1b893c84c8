// The default date-and-time text of the user's regional settings.
#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"

namespace vu {

class DateTimeFormat {
public:
    // strftime-like formats (the conversions %d %e %m %y %Y %H %k %I %l %M %S %p
    // %r %T %R %D %F %b %B %a %A and %% are understood), and the AM/PM texts.
    // Month and day names are English unless the formats come from the locale.
    // Of the time format only its parts count: the separator between hours
    // and minutes, the hour's leading zero, the 12- or 24-hour clock and where
    // the AM/PM text stands. The time is always hours, minutes and seconds;
    // whatever else the format holds (a time zone, words) is left out.
    DateTimeFormat(std::string dateFormat, std::string timeFormat, std::string amText = "AM",
                   std::string pmText = "PM");

    // The LC_TIME settings of the process; German stand-ins for the C locale.
    static DateTimeFormat fromLocale();

    // The date, and unless the time is exactly 00:00:00, one blank and the time.
    std::string dateTimeText(const LocalDateTime& t) const;

    const std::string& dateFormat() const { return dateFormat_; }
    const std::string& timeFormat() const { return timeFormat_; }

    // What the time format says about the time text.
    struct TimeParts {
        std::string separator = ":";
        bool leadingZero = true;
        bool twelveHour = false;
        bool amPmBefore = false;
    };
    const TimeParts& timeParts() const { return timeParts_; }

private:
    std::string dateFormat_, timeFormat_, amText_, pmText_;
    TimeParts timeParts_;
    // The locale's names for %a %A %b %B: 7 short and 7 long day names from
    // Sunday, then 12 short and 12 long month names; empty for English.
    std::vector<std::string> names_;
};

}  // namespace vu
