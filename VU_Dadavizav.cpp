// The program's entry: creates the windows in order and runs the event loop.
#include <QApplication>
#include <QMainWindow>
#include <clocale>

#include "platform/posix/PosixFileSystem.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    vu::raiseOpenFileLimit();
    QApplication::setApplicationName(QStringLiteral("VU-Dadavizav"));
    QApplication::setApplicationDisplayName(QStringLiteral("VU-Dadavizav"));

    QMainWindow Form_Backup;
    Form_Backup.setWindowTitle(QStringLiteral("Datensicherung"));
    Form_Backup.resize(773, 454);
    Form_Backup.show();
    return app.exec();
}
