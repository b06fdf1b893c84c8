/*
 * Each exception gets its German text when it is constructed, and errorMessageText later turns
 * what was caught into a message that ends properly. Both of its overloads pass their text through
 * withClosingFullStop.
 */
#include "platform/Errors.h"

namespace vu {

EInOutError::EInOutError(int code) : std::runtime_error(ioErrorText(code)), code_(code) {}

ERangeError::ERangeError() : std::runtime_error("Fehler bei Bereichsprüfung") {}

EIntOverflow::EIntOverflow() : std::runtime_error("Integerüberlauf") {}

// The base class is built before text_, so the message is made from the parameter and not from the
// member.
EConvertError::EConvertError(const std::string& text)
    : std::runtime_error("'" + text + "' ist kein gültiger Integerwert"), text_(text) {}

std::string ioErrorText(int code) {
    switch (code) {
    case ioFileNotFound: return "Datei nicht gefunden";
    case ioPathNotFound: return "Ungültiger Dateiname";
    case ioTooManyOpenFiles: return "Zu viele geöffnete Dateien";
    case ioAccessDenied: return "Dateizugriff verweigert";
    case ioReadPastEnd: return "Versuch hinter dem Dateiende zu lesen";
    case ioDiskFull: return "Zu wenig Speicherplatz";
    case ioInvalidNumericInput: return "Ungültige numerische Eingabe";
    case ioWriteProtected: return "Datenträger ist schreibgeschützt";
    case ioDeviceWriteFault: return "Schreibfehler auf dem Datenträger";
    case ioDeviceReadFault: return "Lesefehler auf dem Datenträger";
    default: return "E/A-Fehler " + std::to_string(code);
    }
}

std::string withClosingFullStop(std::string text) {
    // Compared as unsigned, for the bytes of a UTF-8 umlaut would be negative in a signed char and
    // get no full stop. "t" (116) and "?" (63) get one; "!" (33) and "." (46) do not.
    if (text.empty() || static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

std::string errorMessageText(const std::exception& error) { return withClosingFullStop(error.what()); }

std::string errorMessageText(std::exception_ptr error) {
    // A null pointer and an exception not derived from std::exception both end at the last line.
    // bad_alloc must be caught before its base class, or its library text would be shown.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return withClosingFullStop("Zu wenig Arbeitsspeicher");
    } catch (const std::exception& e) {
        return errorMessageText(e);
    } catch (...) {
    }
    return withClosingFullStop("Unbekannter Fehler");
}

}  // namespace vu
