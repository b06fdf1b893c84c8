// The program's entry: creates the windows in order and runs the event loop.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/PosixFileSystem.h"
#include "ui/Backup.h"

namespace {

// Qt's own message for a missing display is a plugin error that tells a user
// nothing; say it plainly instead.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0)
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!displayAvailable()) {
        std::fputs("VU-Dadavizav: Keine grafische Anzeige verfügbar (DISPLAY ist nicht gesetzt) - "
                   "bitte in einer Desktop-Sitzung oder mit xvfb-run starten.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    vu::raiseOpenFileLimit();
    QApplication::setApplicationName(QStringLiteral("VU-Dadavizav"));
    QApplication::setApplicationDisplayName(QStringLiteral("VU-Dadavizav"));
    // Lets a Wayland desktop find the menu entry, and with it the icon, for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("vu-dadavizav"));

    vu::TForm_Backup Form_Backup;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        Form_Backup.move(screen->availableGeometry().center() - Form_Backup.rect().center());
    Form_Backup.show();
    return app.exec();
}
