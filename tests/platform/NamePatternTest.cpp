// The search's name patterns: wildcards, letter case of UTF-8 names, the
// special "*.*" and the empty pattern.
#include <gtest/gtest.h>

#include "platform/NamePattern.h"

namespace vu::test {
namespace {

TEST(NamePattern, Table) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        // "*.*" is every name, with or without a full stop
        {"*.*", "noext", true},
        {"*.*", "a.b", true},
        {"*.*", ".profile", true},
        {"*.", "noext", false},
        {"*", "anything.at.all", true},
        // the empty pattern (a search path ending in the separator) matches nothing
        {"", "x", false},
        {"", "", false},
        // "*" is any run, also none; backtracking past a wrong first choice
        {"*.txt", "report.txt", true},
        {"*.txt", "report.txt.bak", false},
        {"a*", "a", true},
        {"*a*b", "xaybzb", true},
        {"*a*b", "xaybzc", false},
        {"a*b*c", "abbbc", true},
        {"**x", "x", true},
        // "?" is exactly one character, and a multibyte character is one
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"?", "\xC3\xA4", true},               // ä
        {"??", "\xC3\xA4", false},
        {"?.txt", "\xE2\x82\xAC.txt", true},   // €
        {"?", "\xF0\x9F\x98\x80", true},       // an emoji, four bytes
        // letters without regard to case, ASCII and beyond
        {"*.TXT", "Bericht.txt", true},
        {"bericht.txt", "BERICHT.TXT", true},
        {"\xC3\xA4*", "\xC3\x84rger.doc", true},            // ä* / Ärger
        {"\xC3\x84RGER", "\xC3\xA4rger", true},             // ÄRGER / ärger
        {"\xC3\xB6", "\xC3\xA4", false},                    // ö is no ä
        {"*\xC3\x9F*", "STRA\xC3\x9F" "E", true},           // ß stays ß
        {"\xE1\xBA\x9E", "\xC3\x9F", true},                 // capital sharp s
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9", true},  // Łódź / łÓDŹ
        {"\xC3\xBF", "\xC5\xB8", true},                     // ÿ / Ÿ
        {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1", "\xCF\x83\xCE\x9F\xCE\xA6\xCE\x8A\xCE\x91", true},  // Σοφία / σΟΦΊΑ
        {"\xCF\x82", "\xCE\xA3", true},                     // final sigma / Sigma
        {"\xD0\x94\xD0\xBE\xD0\xBC*", "\xD0\xB4\xD0\x9E\xD0\x9C.txt", true},  // Дом* / дОМ.txt
        {"\xD0\x81", "\xD1\x91", true},                     // Ё / ё
        {"\xC7\x84", "\xC7\x86", true},                     // DŽ digraph
        // bytes that are no UTF-8 match themselves only, and "?" takes one
        {"?", "\xFF", true},
        {"\xFF", "\xFE", false},
        {"x\xFF", "X\xFF", true},
        {"?\xA4", "\xC3\xA4", false},  // a valid character is not split
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesNamePattern(c.pattern, c.name), c.match) << '"' << c.pattern << "\" vs \"" << c.name << '"';
}

TEST(NamePattern, FoldingIsStableAndKeepsNonLetters) {
    // A lower-case letter must never fold to another letter: folding twice
    // gives the same as folding once, for every code point of the covered blocks.
    for (char32_t c = 0; c < 0x2200; ++c) EXPECT_EQ(foldLetterCase(foldLetterCase(c)), foldLetterCase(c)) << uint32_t{c};
    for (const char32_t c : {U'*', U'?', U'.', U'1', U'\u00D7', U'\u00F7', U'\u00DF', U'\u20AC'})
        EXPECT_EQ(foldLetterCase(c), c) << uint32_t{c};
}

}  // namespace
}  // namespace vu::test
