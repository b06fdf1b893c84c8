// The name patterns of a directory search, matched the way the program's
// users know them from Windows, on UTF-8 names: those of a POSIX file system
// as they are, those of Windows converted from the system's UTF-16 (the
// system's own matching would also let 8.3 short names match).
#pragma once

#include <string_view>

namespace vu {

// True when name matches pattern: "*" stands for any run of characters (also
// none), "?" for exactly one character, letters match without regard to
// letter case, "*.*" matches every name (also one without a full stop), and
// the empty pattern matches nothing. Characters are UTF-8 code points; a byte
// that is no valid UTF-8 is a character of its own that matches only itself
// (or "?" and "*").
bool matchesNamePattern(std::string_view pattern, std::string_view name);


// The lower-case form of a code point for comparing without regard to case:
// Basic Latin, Latin-1, Latin Extended-A and -B, Latin Extended Additional,
// Greek, Cyrillic, Armenian and the full-width Latin letters. Independent of
// the process's locale, so that a search lists the same names everywhere.
char32_t foldLetterCase(char32_t c);

}  // namespace vu
