// A length-prefixed string of capacity N as the data files store it: one
// length byte, then N character bytes; the bytes behind the length carry no
// meaning and are kept as they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Text.h"

namespace vu {

template <std::size_t N>
struct ShortString {
    static_assert(N <= 255);
    static constexpr std::size_t capacity = N;

    uint8_t length;
    char chars[N];

    // The current text. A length byte above the capacity reads as the capacity,
    // so no text ever reaches past its field.
    std::string_view view() const { return std::string_view(chars, std::min<std::size_t>(length, N)); }
    std::string str() const { return std::string(view()); }
    // The text as a path: the system reads a path up to its first NUL byte, so
    // a stored path ends there too, for the walk, the copy and the report lines.
    std::string_view pathView() const {
        const std::string_view text = view();
        return text.substr(0, text.find('\0'));
    }

    // Stores text, cut to the capacity at a character boundary. The bytes
    // behind the new length stay as they were.
    void assign(std::string_view text) {
        const std::string_view cut = cutAtCharacterBoundary(text, N);
        std::memcpy(chars, cut.data(), cut.size());
        length = static_cast<uint8_t>(cut.size());
    }
};

}  // namespace vu
