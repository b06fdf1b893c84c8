// The one way an error that ends an event handler reaches the user: a message
// box with the application title as caption, the stop icon, "OK" and the
// error's German text. No exception crosses Qt's event loop.
#pragma once

#include <exception>
#include <utility>

#include "platform/MessageDialog.h"

namespace vu {

// The dialog that shows the report; the program's own unless a test puts its
// script here. nullptr: the report goes to standard error.
void setErrorReportDialog(IMessageDialog* dialog);
IMessageDialog* errorReportDialog();

// Shows the report of an error that ended a handler. Never throws.
void reportHandlerError(std::exception_ptr error) noexcept;

// Runs a handler as the outermost frame of an event: an error ends the
// handler, is reported, and the program goes on with the next event.
template <class Handler>
void guarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        reportHandlerError(std::current_exception());
    }
}

}  // namespace vu
