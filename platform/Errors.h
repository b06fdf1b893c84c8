// The program's failure kinds and the one place that turns them into the
// German text of the error message box.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace vu {

// I/O error codes the program gives a text of its own.
enum IoCode : int {
    ioFileNotFound = 2,
    ioPathNotFound = 3,
    ioTooManyOpenFiles = 4,
    ioAccessDenied = 5,
    ioReadPastEnd = 100,      // a read got less than a record
    ioDiskFull = 101,         // a write put less than asked
    ioFileNotAssigned = 102,  // a file operation before the name was bound
    ioInvalidNumericInput = 106,
    ioWriteProtected = 150,    // the file system takes no more writes (it turned read-only)
    ioDeviceWriteFault = 160,  // the device failed to store what was written
    ioDeviceReadFault = 161,   // the device failed to deliver what was read
};

// A failed file operation on a data file or the protocol file, with its code.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A value outside the range of the place it is stored in.
class ERangeError : public std::runtime_error {
public:
    ERangeError();
};

// An arithmetic result that does not fit its integer type.
class EIntOverflow : public std::runtime_error {
public:
    EIntOverflow();
};

// A text that is no integer.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& text);
    const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// The bare German text of an I/O code: "Datei nicht gefunden", "E/A-Fehler 102", ...
std::string ioErrorText(int code);

// The text of the message box for any exception: the failure's own text with a
// full stop appended unless it already ends in a character whose code is at
// most that of the full stop.
std::string errorMessageText(std::exception_ptr error);
std::string errorMessageText(const std::exception& error);

// The full-stop rule on its own.
std::string withClosingFullStop(std::string text);

}  // namespace vu
