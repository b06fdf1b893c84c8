/*
 * Checks the German message texts for exceptions and the translation of errno values into the
 * program's own I/O codes. The two halves meet in the texts: an errno becomes a code, and the code
 * selects the message. Expected strings are exact, including umlauts and the closing full stop.
 */
#include <cerrno>
#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/posix/PosixErrors.h"

namespace vu {
namespace {

TEST(ErrorTexts, IoCodes) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {2, "Datei nicht gefunden."},
        {3, "Ungültiger Dateiname."},
        {4, "Zu viele geöffnete Dateien."},
        {5, "Dateizugriff verweigert."},
        {100, "Versuch hinter dem Dateiende zu lesen."},
        {101, "Zu wenig Speicherplatz."},
        {102, "E/A-Fehler 102."},
        {106, "Ungültige numerische Eingabe."},
        {150, "Datenträger ist schreibgeschützt."},
        {160, "Schreibfehler auf dem Datenträger."},
        {161, "Lesefehler auf dem Datenträger."},
        {1, "E/A-Fehler 1."},
        {28000, "E/A-Fehler 28000."},
    };
    // Codes without a text of their own, such as 102 between the known 101 and 106, fall back to a
    // message with the number.
    for (const auto& c : cases) EXPECT_EQ(errorMessageText(EInOutError(c.code)), c.text) << c.code;
}

TEST(ErrorTexts, OtherFailures) {
    EXPECT_EQ(errorMessageText(ERangeError()), "Fehler bei Bereichsprüfung.");
    EXPECT_EQ(errorMessageText(EIntOverflow()), "Integerüberlauf.");
    EXPECT_EQ(errorMessageText(EConvertError("12x")), "'12x' ist kein gültiger Integerwert.");
    // An exception held by pointer gives the same text as the object itself, as code 5 shows
    // above.
    EXPECT_EQ(errorMessageText(std::make_exception_ptr(EInOutError(5))), "Dateizugriff verweigert.");
}

TEST(ErrorTexts, FullStopRule) {
    // A full stop is appended unless the last character's code is at most that of '.'.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Fehler", "Fehler."}, {"Fehler.", "Fehler."}, {"Fehler!", "Fehler!"},
        {"Fehler ", "Fehler "}, {"Fehler-", "Fehler-"}, {"Fehler/", "Fehler/."},
        {"Fehler?", "Fehler?."}, {"Größe ü", "Größe ü."}, {"", "."},
    };
    // '.' is 46, so '-' (45) and '!' (33) get no stop while '/' (47) does. The last byte of "ü" is
    // 0xBC, negative as a signed char, so the comparison must treat it as unsigned.
    for (const auto& c : cases) EXPECT_EQ(withClosingFullStop(c.in), c.out) << c.in;
}

TEST(ErrorTexts, ErrnoMapping) {
    const struct {
        int err;
        int code;
    } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
        {EPERM, 5},  {EROFS, 5},   {EISDIR, 5},       {EBUSY, 5},  {ETXTBSY, 5}, {ENOSPC, 101},
        {EDQUOT, 101}, {EINVAL, EINVAL},
    };
    for (const auto& c : cases) {
        // Reading and writing agree on these values; EINVAL stands for an errno without a mapping,
        // which passes through unchanged.
        EXPECT_EQ(ioCodeFromErrno(c.err), c.code) << c.err;
        EXPECT_EQ(ioCodeFromWriteErrno(c.err), c.code) << c.err;
    }
    // A device's failure has the number of the program's own code 5, refused
    // access: it is named for what it is, a failed read or write.
    EXPECT_EQ(ioErrorText(ioCodeFromErrno(EIO)), "Lesefehler auf dem Datenträger");
    // Here the two functions must differ. The texts lack the full stop because ioErrorText returns
    // them bare, while errorMessageText ends them with one.
    EXPECT_EQ(ioErrorText(ioCodeFromWriteErrno(EIO)), "Schreibfehler auf dem Datenträger");
}

}  // namespace
}  // namespace vu
