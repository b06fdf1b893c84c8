#include "platform/FileSystem.h"

#include <array>

#include "platform/Errors.h"

namespace vu {

void IOutputFile::copyFrom(IInputFile& source) {
    // The block of the program's design: a source that fails at its second
    // read fails after the first 2048 bytes.
    std::array<char, 2048> buffer;
    std::size_t n;
    do {
        n = source.read(buffer.data(), buffer.size());
        if (write(buffer.data(), n) < n) throw EInOutError(ioDiskFull);
    } while (n > 0);
}

}  // namespace vu
