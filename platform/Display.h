// Whether the program's windows have a display to go to.
#pragma once

namespace vu {

// False where the windows would need a display that the session does not
// name: on a desktop of X11 or Wayland, when neither display is set and the
// windows are not sent elsewhere (to the screen-less "offscreen" platform
// of the toolkit, say). Where the system's own desktop is always there, true.
bool graphicalDisplayAvailable();

}  // namespace vu
