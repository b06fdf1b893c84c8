// The code of the program's I/O error that a step raises, for tables of cases.
#pragma once

#include <functional>

#include "platform/Errors.h"

namespace vu::test {

// The code of the EInOutError that f raises; 0 when it raises none.
inline int ioCodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EInOutError& e) {
        return e.code();
    }
    return 0;
}

}  // namespace vu::test
