// The date-and-time text of the protocol under several regional formats.
#include <locale.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/DateTimeText.h"

namespace vu::test {
namespace {

TEST(DateTimeText, Table) {
    const struct {
        const char* dateFormat;
        const char* timeFormat;
        const char* am;
        const char* pm;
        LocalDateTime t;
        const char* text;
    } cases[] = {
        // the German stand-ins
        {"%d.%m.%Y", "%H:%M:%S", "", "", {2002, 12, 21, 14, 5, 9, 0}, "21.12.2002 14:05:09"},
        {"%d.%m.%Y", "%H:%M:%S", "", "", {2002, 1, 5, 9, 7, 3, 999}, "05.01.2002 09:07:03"},
        // exactly midnight shows the date alone, milliseconds do not count
        {"%d.%m.%Y", "%H:%M:%S", "", "", {2002, 12, 21, 0, 0, 0, 0}, "21.12.2002"},
        {"%d.%m.%Y", "%H:%M:%S", "", "", {2002, 12, 21, 0, 0, 0, 750}, "21.12.2002"},
        {"%d.%m.%Y", "%H:%M:%S", "", "", {2002, 12, 21, 0, 0, 1, 0}, "21.12.2002 00:00:01"},
        {"%d.%m.%Y", "%T", "", "", {2002, 12, 21, 23, 59, 59, 0}, "21.12.2002 23:59:59"},
        // a 12-hour clock: the hour runs 1..12, AM/PM after the time
        {"%m/%d/%Y", "%r", "AM", "PM", {2002, 12, 21, 14, 5, 9, 0}, "12/21/2002 02:05:09 PM"},
        {"%m/%d/%Y", "%r", "AM", "PM", {2002, 12, 21, 0, 30, 0, 0}, "12/21/2002 12:30:00 AM"},
        {"%m/%d/%Y", "%r", "AM", "PM", {2002, 12, 21, 12, 0, 0, 0}, "12/21/2002 12:00:00 PM"},
        {"%m/%d/%Y", "%r", "AM", "PM", {2002, 12, 21, 0, 0, 0, 0}, "12/21/2002"},
        // ... and before it, without leading zero of the hour
        {"%Y/%m/%d", "%p %l:%M:%S", "vorm.", "nachm.", {2002, 12, 21, 9, 5, 9, 0}, "2002/12/21 vorm. 9:05:09"},
        {"%Y/%m/%d", "%p %-I:%M:%S", "vorm.", "nachm.", {2002, 12, 21, 13, 5, 9, 0}, "2002/12/21 nachm. 1:05:09"},
        {"%e.%-m.%y", "%k:%M", "", "", {2002, 1, 5, 7, 3, 0, 0}, "5.1.02 7:03"},
        // minutes and seconds keep two digits whatever the flag
        {"%F", "%-H:%-M:%-S", "", "", {2002, 1, 5, 7, 3, 4, 0}, "2002-01-05 7:03:04"},
        {"%D", "%R", "", "", {2002, 1, 5, 7, 3, 4, 0}, "01/05/02 07:03"},
        // names, English unless the locale gives its own
        {"%a, %d %b %Y", "%T", "", "", {2002, 12, 21, 14, 5, 9, 0}, "Sat, 21 Dec 2002 14:05:09"},
        {"%A %B %Od %Ey", "%OH", "", "", {2024, 2, 29, 8, 0, 0, 0}, "Thursday February 29 24 08"},
        // what the conversions do not know stands as written
        {"%d%%%Q", "%H", "", "", {2002, 12, 21, 14, 5, 9, 0}, "21%%Q 14"},
        {"%d %", "%H", "", "", {2002, 12, 21, 14, 5, 9, 0}, "21 % 14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dateFormat << " | " << c.timeFormat);
        EXPECT_EQ(DateTimeFormat(c.dateFormat, c.timeFormat, c.am, c.pm).dateTimeText(c.t), c.text);
    }
}

TEST(DateTimeText, LocaleWithoutRegionalSettingsGetsTheGermanStandIns) {
    const std::string saved = ::setlocale(LC_TIME, nullptr);
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (!::setlocale(LC_TIME, locale)) continue;  // not installed here
        const DateTimeFormat format = DateTimeFormat::fromLocale();
        EXPECT_EQ(format.dateFormat(), "%d.%m.%Y");
        EXPECT_EQ(format.timeFormat(), "%H:%M:%S");
        EXPECT_EQ(format.dateTimeText({2002, 12, 21, 14, 5, 9, 0}), "21.12.2002 14:05:09");
    }
    ::setlocale(LC_TIME, saved.c_str());
}

}  // namespace
}  // namespace vu::test
