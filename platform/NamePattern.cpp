#include "platform/NamePattern.h"

#include <cstddef>
#include <string_view>

namespace vu {
namespace {

// A byte that starts no valid UTF-8 sequence becomes a value beyond the code
// points, so that it equals only the same byte.
constexpr char32_t kInvalidByteBase = 0x110000;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point that starts at text[i]; i moves past it.
char32_t decodeNext(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const std::size_t left = text.size() - i;
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 && isContinuation(byteAt(1))) {
        const char32_t c = (char32_t(b0 & 0x1F) << 6) | (byteAt(1) & 0x3F);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && left >= 3 && isContinuation(byteAt(1)) && isContinuation(byteAt(2))) {
        const char32_t c = (char32_t(b0 & 0x0F) << 12) | (char32_t(byteAt(1) & 0x3F) << 6) | (byteAt(2) & 0x3F);
        // Overlong forms and surrogates are no characters.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && left >= 4 && isContinuation(byteAt(1)) && isContinuation(byteAt(2)) &&
        isContinuation(byteAt(3))) {
        const char32_t c = (char32_t(b0 & 0x07) << 18) | (char32_t(byteAt(1) & 0x3F) << 12) |
                           (char32_t(byteAt(2) & 0x3F) << 6) | (byteAt(3) & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    ++i;
    return kInvalidByteBase + b0;
}

bool inRange(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Blocks where upper and lower case alternate: the upper-case letter sits at
// the even (or odd) code point and its lower-case letter right after it.
char32_t foldAlternating(char32_t c, char32_t first, char32_t last, bool upperIsEven) {
    if (!inRange(c, first, last)) return 0;
    return ((c % 2 == 0) == upperIsEven) ? c + 1 : c;
}

}  // namespace

char32_t foldLetterCase(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    if (c < 0x100) return (inRange(c, 0xC0, 0xDE) && c != 0xD7) ? c + 0x20 : c;

    // Latin Extended-A
    if (c < 0x180) {
        switch (c) {
        case 0x130: return 'i';    // capital I with dot
        case 0x131: return c;      // dotless i has no upper case of its own here
        case 0x138: return c;      // kra
        case 0x149: return c;      // n preceded by apostrophe
        case 0x178: return 0xFF;   // Y with diaeresis
        case 0x17F: return 's';    // long s
        }
        if (c < 0x138) return (c % 2 == 0) ? c + 1 : c;
        if (c < 0x149) return (c % 2 == 1) ? c + 1 : c;
        if (c < 0x178) return (c % 2 == 0) ? c + 1 : c;
        return (c % 2 == 1) ? c + 1 : c;  // 0x179..0x17E
    }

    // Latin Extended-B: the regular parts and the digraphs
    if (c < 0x250) {
        if (inRange(c, 0x1C4, 0x1C6)) return 0x1C6;
        if (inRange(c, 0x1C7, 0x1C9)) return 0x1C9;
        if (inRange(c, 0x1CA, 0x1CC)) return 0x1CC;
        if (inRange(c, 0x1F1, 0x1F3)) return 0x1F3;
        if (char32_t f = foldAlternating(c, 0x1CD, 0x1DC, false)) return f;
        if (char32_t f = foldAlternating(c, 0x1DE, 0x1EF, true)) return f;
        if (char32_t f = foldAlternating(c, 0x1F4, 0x1F5, true)) return f;
        if (char32_t f = foldAlternating(c, 0x1F8, 0x21F, true)) return f;
        if (char32_t f = foldAlternating(c, 0x222, 0x233, true)) return f;
        if (char32_t f = foldAlternating(c, 0x246, 0x24F, true)) return f;
        return c;
    }

    // Greek
    if (inRange(c, 0x370, 0x3FF)) {
        switch (c) {
        case 0x386: return 0x3AC;
        case 0x38C: return 0x3CC;
        case 0x38E: return 0x3CD;
        case 0x38F: return 0x3CE;
        case 0x3C2: return 0x3C3;  // final sigma is a sigma
        }
        if (inRange(c, 0x388, 0x38A)) return c + 0x25;
        if (inRange(c, 0x391, 0x3A1) || inRange(c, 0x3A3, 0x3AB)) return c + 0x20;
        if (char32_t f = foldAlternating(c, 0x3D8, 0x3EF, true)) return f;
        return c;
    }

    // Cyrillic and its supplement
    if (inRange(c, 0x400, 0x52F)) {
        if (c < 0x410) return c + 0x50;
        if (c < 0x430) return c + 0x20;
        if (c == 0x4C0) return 0x4CF;
        if (char32_t f = foldAlternating(c, 0x460, 0x481, true)) return f;
        if (char32_t f = foldAlternating(c, 0x48A, 0x4BF, true)) return f;
        if (char32_t f = foldAlternating(c, 0x4C1, 0x4CE, false)) return f;
        if (char32_t f = foldAlternating(c, 0x4D0, 0x52F, true)) return f;
        return c;
    }

    if (inRange(c, 0x531, 0x556)) return c + 0x30;  // Armenian

    // Latin Extended Additional
    if (inRange(c, 0x1E00, 0x1EFF)) {
        if (c == 0x1E9E) return 0xDF;  // capital sharp s
        if (char32_t f = foldAlternating(c, 0x1E00, 0x1E95, true)) return f;
        if (char32_t f = foldAlternating(c, 0x1EA0, 0x1EFF, true)) return f;
        return c;
    }

    if (c == 0x212A) return 'k';   // Kelvin sign
    if (c == 0x212B) return 0xE5;  // Angstrom sign
    if (inRange(c, 0xFF21, 0xFF3A)) return c + 0x20;  // full-width Latin
    return c;
}

bool matchesNamePattern(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return false;
    if (pattern == "*.*") return true;

    // Greedy matching with one point to come back to: the last "*" seen and
    // the name position it has swallowed up to. Every "*" before it is settled,
    // so the work stays proportional to pattern times name length.
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t p = 0, n = 0;
    std::size_t starPattern = kNone, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            std::size_t pNext = p;
            const char32_t pc = decodeNext(pattern, pNext);
            if (pc == '*') {
                starPattern = p = pNext;
                starName = n;
                continue;
            }
            std::size_t nNext = n;
            const char32_t nc = decodeNext(name, nNext);
            if (pc == '?' || pc == nc || foldLetterCase(pc) == foldLetterCase(nc)) {
                p = pNext;
                n = nNext;
                continue;
            }
        }
        if (starPattern == kNone) return false;
        decodeNext(name, starName);  // the "*" takes one more character
        n = starName;
        p = starPattern;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace vu
