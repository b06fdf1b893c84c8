// The program's entry: creates the windows in order and runs the event loop.
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <clocale>
#include <cstdio>
#include <memory>

#include "platform/Display.h"
#include "platform/Platform.h"
#include "platform/qt/HandlerGuard.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtHelpEngine.h"
#include "platform/qt/QtMessageDialog.h"
#include "ui/Backup.h"
#include "ui/Help.h"
#include "ui/ProgramPicture.h"
#include "ui/ProgramWindows.h"

int main(int argc, char* argv[]) {
    // Qt's own message for a missing display is a plugin error that tells a
    // user nothing; say it plainly instead.
    if (!vu::graphicalDisplayAvailable()) {
        std::fputs("VU-Dadavizav: Keine grafische Anzeige verfügbar (DISPLAY ist nicht gesetzt) - "
                   "bitte in einer Desktop-Sitzung oder mit xvfb-run starten.\n",
                   stderr);
        return 1;
    }
    vu::QtApplication app(argc, argv);
    // The help file by its bare name; "&Hilfe" puts the data directory in front.
    vu::QtHelpEngine help;
    help.setHelpFile(vu::kHelpFileName);
    vu::setApplicationHelp(&help);
    QApplication::setWindowIcon(vu::programIcon());
    const std::unique_ptr<vu::IPlatform> platform = vu::makePlatform(vu::setUpProgram);
    // Numbers keep their C form in the C library's conversions, as Qt asks
    // once the user's locale is set.
    std::setlocale(LC_NUMERIC, "C");
    // Lets a Wayland desktop find the menu entry, and with it the icon, for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("vu-dadavizav"));

    vu::QtMessageDialog dialogs;
    vu::setErrorReportDialog(&dialogs);
    vu::ProgramServices services{platform->fileSystem(), platform->clock(), dialogs, platform->dateTimeFormat(),
                                 platform->newJobDefaults()};
    vu::ProgramWindows windows(services);

    vu::TForm_Backup& main = windows.main();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        main.move(screen->availableGeometry().center() - main.frameGeometry().center() + main.pos());
    main.show();
    const int status = app.exec();
    vu::setErrorReportDialog(nullptr);
    vu::setApplicationHelp(nullptr);
    return status;
}
