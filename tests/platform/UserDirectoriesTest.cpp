/*
 * Feeds literal file texts and a home directory to the parser and compares the documents path it
 * returns, then asks for the real user's home and checks only its form, since its value depends on
 * the machine.
 */
#include <gtest/gtest.h>

#include "platform/UserDirectories.h"

namespace vu {
namespace {

// A later valid entry replaces an earlier one, so "/erst" then "/dann" gives "/dann", but a
// relative one leaves "/gut" standing.
TEST(UserDirectories, DocumentsDirectoryFromUserDirsFile) {
    const struct {
        const char* text;
        // May end in a slash, which must not be doubled: "/" with "$HOME/Docs" gives "/Docs".
        const char* home;
        // Empty when no line holds a closed, quoted path that is absolute or starts with $HOME as
        // a whole word.
        std::optional<std::string> documents;
    } cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/anna", "/home/anna/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", "/home/anna/", "/home/anna/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/", "/Docs"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME\"\n", "/home/anna", "/home/anna"},
        {"XDG_DOCUMENTS_DIR=\"/data/texte/\"\n", "/home/anna", "/data/texte"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Meine \\\"Texte\\\" \\$1\"\n", "/h", "/h/Meine \"Texte\" $1"},
        {"XDG_DOCUMENTS_DIR=\"/erst\"\nXDG_DOCUMENTS_DIR=\"/dann\"\n", "/h", "/dann"},
        {"XDG_DOCUMENTS_DIR=\"/gut\"\nXDG_DOCUMENTS_DIR=\"relativ\"\n", "/h", "/gut"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Doc\"\nXDG_MUSIC_DIR=\"$HOME/M\"",
         "/h", "/h/Doc"},
        {"# XDG_DOCUMENTS_DIR=\"/x\"\n", "/h", std::nullopt},
        {"XDG_DOCUMENTS_DIR=/x\n", "/h", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"docs\"\n", "/h", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"$HOMEX/a\"\n", "/h", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"/offen\n", "/h", std::nullopt},
        {"XDG_DOCUMENTS_DIRS=\"/x\"\n", "/h", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h", std::nullopt},
        {"", "/h", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(documentsDirectoryFromUserDirs(c.text, c.home), c.documents) << c.text;
}

TEST(UserDirectories, HomeComesFromThePasswordDatabase) {
    const std::optional<std::string> home = userHomeDirectory();
    // Stops here when there is no home, because the next lines dereference it.
    ASSERT_TRUE(home);
    EXPECT_EQ(home->front(), '/');
    // Only the root may end in a slash.
    EXPECT_TRUE(*home == "/" || home->back() != '/');
}

}  // namespace
}  // namespace vu
