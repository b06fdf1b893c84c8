// The program's 8-bit texts: UTF-8 on POSIX, stored in fields counted in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vu {

// The longest prefix of text of at most maxBytes bytes that does not split a
// UTF-8 character. Bytes that are no valid UTF-8 count as characters of one byte.
std::string_view cutAtCharacterBoundary(std::string_view text, std::size_t maxBytes);

// True when text is valid UTF-8.
bool isValidUtf8(std::string_view text);

// The text as UTF-8 for display: unchanged when valid UTF-8, else decoded as
// Windows-1252 (a job file written on Windows).
std::string displayText(std::string_view text);

}  // namespace vu
