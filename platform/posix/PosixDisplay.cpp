// The display of a POSIX desktop: X11's or Wayland's, named by the session.
#include <cstdlib>
#include <cstring>

#include "platform/Display.h"

namespace vu {

bool graphicalDisplayAvailable() {
    // The toolkit's platform plugin, where one is asked for: only xcb and
    // wayland need a display of the session.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0)
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace vu
