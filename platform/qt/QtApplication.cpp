#include "platform/qt/QtApplication.h"

#include <QFont>

#include "platform/qt/HandlerGuard.h"

namespace vu {

QtApplication::QtApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The application's title, which the error report boxes take as their
    // caption. Only the name is set: a display name would be appended by the
    // X11 and Wayland windows to every caption ("Datensicherung — VU-Dadavizav").
    setApplicationName(QStringLiteral("VU-Dadavizav"));
    installFontSubstitutions();
}

bool QtApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void QtApplication::installFontSubstitutions() {
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Courier New"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine")});
}

}  // namespace vu
