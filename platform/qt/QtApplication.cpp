#include "platform/qt/QtApplication.h"

#include <QFont>

#include "platform/qt/HandlerGuard.h"

namespace vu {

QtApplication::QtApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("VU-Dadavizav"));
    setApplicationDisplayName(QStringLiteral("VU-Dadavizav"));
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
