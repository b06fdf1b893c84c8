// The program's application object: its title, the font substitutions of the
// windows' classic fonts, and the bridge that turns an error escaping an event
// into the error report instead of letting it cross Qt's event loop.
#pragma once

#include <QApplication>

namespace vu {

class QtApplication final : public QApplication {
public:
    QtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Arial, Courier New and MS Sans Serif are asked for by name; where the
    // system lacks them their metric-compatible free families stand in.
    static void installFontSubstitutions();
};

}  // namespace vu
