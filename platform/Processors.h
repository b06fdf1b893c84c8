// How many processors this program may run on.
#pragma once

namespace vu {

// The processors the program may be scheduled on (less than the machine has
// when it is started bound to some of them); at least 1.
unsigned usableProcessors() noexcept;

}  // namespace vu
