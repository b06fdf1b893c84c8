// The date-and-time text of the protocol under several regional formats.
#include <locale.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/DateTimeText.h"
#include "support/TempDir.h"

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
        // the seconds are always there, whatever the format leaves out
        {"%e.%-m.%y", "%k:%M", "", "", {2002, 1, 5, 7, 3, 0, 0}, "5.1.02 7:03:00"},
        // minutes and seconds keep two digits whatever the flag
        {"%F", "%-H:%-M:%-S", "", "", {2002, 1, 5, 7, 3, 4, 0}, "2002-01-05 7:03:04"},
        {"%D", "%R", "", "", {2002, 1, 5, 7, 3, 4, 0}, "01/05/02 07:03:04"},
        {"%d.%m.%Y", "kl. %H.%M %z", "", "", {2002, 1, 5, 7, 3, 4, 0}, "05.01.2002 07.03.04"},
        // time zones and words of the format are left out
        {"%d/%m/%Y", "%I:%M:%S %p %Z", "AM", "PM", {2002, 1, 5, 19, 3, 4, 0}, "05/01/2002 07:03:04 PM"},
        {"%d/%m/%Y", "%Z %I:%M:%S %p", "AM", "PM", {2002, 1, 5, 7, 3, 4, 0}, "05/01/2002 07:03:04 AM"},
        {"%d/%m/%Y", "%p%I.%M.%S %Z", "vorm.", "nachm.", {2002, 1, 5, 19, 3, 4, 0}, "05/01/2002 nachm. 07.03.04"},
        {"%d/%m/%Y", "%H:%M:%S %Z", "", "", {2002, 1, 5, 19, 3, 4, 0}, "05/01/2002 19:03:04"},
        // a word for each part is no separator: the colon stands in
        {"%Y-%m-%d", "%H\xE6\x97\xB6%M\xE5\x88\x86%S\xE7\xA7\x92", "", "", {2002, 1, 5, 19, 3, 4, 0},
         "2002-01-05 19:03:04"},
        {"%Y-%m-%d", "%H.%M:%S", "", "", {2002, 1, 5, 19, 3, 4, 0}, "2002-01-05 19:03:04"},
        // a 12-hour clock whose AM/PM texts are empty, and one that lacks %p
        {"%Y-%m-%d", "%l:%M:%S %p", "", "", {2002, 1, 5, 19, 3, 4, 0}, "2002-01-05 7:03:04"},
        {"%Y-%m-%d", "%I:%M:%S", "am", "pm", {2002, 1, 5, 19, 3, 4, 0}, "2002-01-05 07:03:04 pm"},
        // an AM/PM text in a 24-hour format has no place
        {"%Y-%m-%d", "%H:%M:%S %p", "AM", "PM", {2002, 1, 5, 19, 3, 4, 0}, "2002-01-05 19:03:04"},
        // names, English unless the locale gives its own
        {"%a, %d %b %Y", "%T", "", "", {2002, 12, 21, 14, 5, 9, 0}, "Sat, 21 Dec 2002 14:05:09"},
        {"%A %B %Od %Ey", "%OH", "", "", {2024, 2, 29, 8, 0, 0, 0}, "Thursday February 29 24 08:00:00"},
        // what the conversions do not know stands as written
        {"%d%%%Q", "%H", "", "", {2002, 12, 21, 14, 5, 9, 0}, "21%%Q 14:05:09"},
        {"%d %", "%Q", "", "", {2002, 12, 21, 14, 5, 9, 0}, "21 % 14:05:09"},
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


// Locales compiled for the test from the system's locale sources, so that
// the test does not depend on which locales the machine has installed.
class CompiledLocales : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::system("command -v localedef >/dev/null 2>&1") != 0 || !pathExists("/usr/share/i18n/locales/hi_IN"))
            return;
        dir_ = new TempDir;
        std::string command;
        for (const char* locale : kLocales)
            command += std::string("localedef -i ") + locale + " -f UTF-8 " + (*dir_ / locale) + ".UTF-8 >/dev/null 2>&1 & ";
        command += "wait";
        if (::system(command.c_str()) != 0) return;
        compiled_ = true;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static constexpr const char* kLocales[] = {"hi_IN", "nb_NO", "ff_SN", "en_US", "zh_CN", "zh_HK"};
    static inline TempDir* dir_ = nullptr;
    static inline bool compiled_ = false;
};

TEST_F(CompiledLocales, TimeIsBuiltFromThePartsOfTheTimeFormat) {
    if (!compiled_) GTEST_SKIP() << "localedef or the locale sources are missing";
    const struct {
        const char* locale;
        const char* text;  // of 2002-12-21 14:05:09
    } cases[] = {
        {"hi_IN", "21/12/02 02:05:09 \xE0\xA4\x85\xE0\xA4\xAA\xE0\xA4\xB0\xE0\xA4\xBE\xE0\xA4\xB9\xE0\xA5\x8D\xE0\xA4\xA8"},
        {"nb_NO", "21. des. 2002 14.05.09"},
        {"ff_SN", "21/12/2002 14:05:09"},
        {"en_US", "12/21/2002 02:05:09 PM"},
        {"zh_CN", "2002\xE5\xB9\xB4" "12\xE6\x9C\x88" "21\xE6\x97\xA5 14:05:09"},
        {"zh_HK", "2002\xE5\xB9\xB4" "12\xE6\x9C\x88" "21\xE6\x97\xA5 \xE6\x98\x9F\xE6\x9C\x9F\xE5\x85\xAD \xE4\xB8\x8B\xE5\x8D\x88 02:05:09"},
    };
    const std::string savedLocale = ::setlocale(LC_TIME, nullptr);
    const char* savedPath = std::getenv("LOCPATH");
    const std::string savedPathText = savedPath ? savedPath : "";
    ::setenv("LOCPATH", dir_->path().c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        if (!::setlocale(LC_TIME, (std::string(c.locale) + ".UTF-8").c_str())) {
            ADD_FAILURE() << "compiled locale not found";
            continue;
        }
        const DateTimeFormat format = DateTimeFormat::fromLocale();
        SCOPED_TRACE(format.dateFormat() + " | " + format.timeFormat());
        EXPECT_EQ(format.dateTimeText({2002, 12, 21, 14, 5, 9, 0}), c.text);
    }
    ::setlocale(LC_TIME, savedLocale.c_str());
    if (savedPath) ::setenv("LOCPATH", savedPathText.c_str(), 1);
    else ::unsetenv("LOCPATH");
}

}  // namespace
}  // namespace vu::test
