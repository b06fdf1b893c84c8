// The program's own picture: the window icon, and Image1 of the main window,
// of the countdown and of the program information.
#pragma once

#include <QIcon>
#include <QSvgWidget>

namespace vu {

// The picture as an icon, drawn for every size a desktop asks for.
QIcon programIcon();

// The picture drawn into a widget of the given size, as the windows' Image1.
QSvgWidget* newProgramPicture(QWidget* parent, int left, int top, int size);

}  // namespace vu
