// Windows always has its own desktop for the windows of a program started
// in a session; there is no display to name.
#include "platform/Display.h"

namespace vu {

bool graphicalDisplayAvailable() { return true; }

}  // namespace vu
