#include <sys/resource.h>

#include "platform/posix/PosixFileSystem.h"

namespace vu {

void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    // Without the higher limit a deep walk fails later with code 4; that is
    // no reason not to start.
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vu
